#include "server/PeerCheck.h"

#include "platform/win32/WideText.h"
#include "server/Certificate.h"

#include <windows.h>

#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <ctime>
#include <memory>

namespace hvdlk {

namespace {

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

// The subject as certificate viewers write it: "CN=recorder.example, O=...".
std::string subjectOf(const CERT_CONTEXT* certificate) {
    CERT_NAME_BLOB* name = &certificate->pCertInfo->Subject;
    const DWORD length = ::CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring text(length, L'\0');
    ::CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, text.data(), length);
    text.resize(length - 1);
    return win32::toUtf8(text);
}

// Whether the certificate chains to a root this machine trusts, for server authentication, and is valid now.
// The name is checked apart (the chain engine's name check does not take IP addresses everywhere).
bool chainTrusted(const CERT_CONTEXT* certificate) {
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                                   &built))
        return false;
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
    // Any fault the engine found in the chain (an issuer not found or not trusted, a bad signature, a date, a
    // use) is a refusal, whatever the policy below makes of it: not every engine turns each into a policy error.
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        return false;

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

} // namespace

std::optional<std::string> checkPeer(const CurlLibrary& curl, CURL* easy, const std::string& host) {
    const std::string unseen = "The server's certificate could not be examined, so nothing was sent to it";
    curl_tlssessioninfo* session = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return unseen;
    const CERT_CONTEXT* remote = nullptr;
    if (::QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                  &remote) != SEC_E_OK ||
        !remote)
        return unseen;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(remote);

    const std::string der(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    const std::optional<certificate::Facts> facts = certificate::readDer(der);
    if (chainTrusted(certificate.get()) && facts && certificate::namesHost(*facts, host))
        return std::nullopt;
    const certificate::Presented presented{subjectOf(certificate.get()), der};
    if (auto text = certificate::failureText(presented, host, static_cast<std::int64_t>(std::time(nullptr)), true))
        return text;
    return "The server's certificate failed verification, so nothing was sent to it";
}

} // namespace hvdlk
