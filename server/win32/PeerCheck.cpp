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

// The checks the SSL policy can be told to leave out (SSL_EXTRA_CERT_CHAIN_POLICY_PARA's fdwChecks); the
// values are those of the WinINet headers, which this file does not otherwise need.
constexpr DWORD IGNORE_REVOCATION = 0x00000080;
constexpr DWORD IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD IGNORE_WRONG_USAGE = 0x00000200;
constexpr DWORD IGNORE_CERT_DATE_INVALID = 0x00002000;

// A revocation that could not be checked (no list published, or none reachable) does not count against a
// certificate: revocation is checked as far as the network allows, as the transfer asks Schannel to.
constexpr DWORD UNKNOWN_REVOCATION = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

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

// The certificate's chain for server authentication, with revocation looked up only in what the system has
// already fetched (Schannel fetched what it could during the handshake). Nothing when none can be built.
Chain buildChain(const CERT_CONTEXT* certificate) {
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(
            nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
            CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY, nullptr, &built))
        return nullptr;
    return Chain(built);
}

// Whether the SSL policy passes the chain, for `serverName` when one is given, leaving out the checks named.
bool sslPolicyPasses(const CERT_CHAIN_CONTEXT* chain, const std::wstring* serverName, DWORD ignored) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignored;
    ssl.pwszServerName = serverName ? const_cast<wchar_t*>(serverName->c_str()) : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
}

// Whether the chain is trusted for server authentication and valid now, its names apart. Revocation is judged
// from the chain's status alone (revoked fails, unknown does not), so the policy leaves it out.
bool chainTrusted(const CERT_CHAIN_CONTEXT* chain) {
    // Any fault the engine found in the chain (an issuer not found or not trusted, a bad signature, a date, a
    // use) is a refusal, whatever the policy below makes of it: not every engine turns each into a policy error.
    if ((chain->TrustStatus.dwErrorStatus & ~UNKNOWN_REVOCATION) != CERT_TRUST_NO_ERROR)
        return false;
    return sslPolicyPasses(chain, nullptr, IGNORE_REVOCATION);
}

// What the system's policy says of the certificate's chain for `host`.
certificate::Verdict verdictOf(const CERT_CHAIN_CONTEXT* chain, const std::string& host) {
    certificate::Verdict verdict;
    verdict.revoked = (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED) != 0;
    // The name alone: every other check is left out, so that only a name the policy refuses reads as refused.
    try {
        const std::wstring serverName = win32::toWide(host);
        verdict.systemAcceptsName = sslPolicyPasses(
            chain, &serverName, IGNORE_REVOCATION | IGNORE_UNKNOWN_CA | IGNORE_WRONG_USAGE | IGNORE_CERT_DATE_INVALID);
    } catch (const std::exception&) {
        // A host that is no UTF-8 text names nothing the policy could accept.
    }
    return verdict;
}

} // namespace

certificate::Verdict systemVerdict(const std::string& der, const std::string& host) {
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    if (!certificate)
        return {};
    const Chain chain = buildChain(certificate.get());
    return chain ? verdictOf(chain.get(), host) : certificate::Verdict{};
}

std::optional<certificate::Failure> checkPeer(const CurlLibrary& curl, CURL* easy, const std::string& host) {
    const certificate::Failure unseen{Msg::CertificateUntrusted,
                                      "The server's certificate could not be examined, so nothing was sent to it"};
    curl_tlssessioninfo* tls = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
        tls->backend != CURLSSLBACKEND_SCHANNEL || !tls->internals)
        return unseen;
    const CERT_CONTEXT* remote = nullptr;
    if (::QueryContextAttributesW(static_cast<CtxtHandle*>(tls->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) !=
            SEC_E_OK ||
        !remote)
        return unseen;
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(remote);

    const std::string der(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
    const std::optional<certificate::Facts> facts = certificate::readDer(der);
    const Chain chain = buildChain(certificate.get());
    certificate::Verdict verdict = chain ? verdictOf(chain.get(), host) : certificate::Verdict{};
    if (chain && chainTrusted(chain.get()) && !verdict.revoked && facts &&
        certificate::nameAccepted(*facts, host, verdict.systemAcceptsName))
        return std::nullopt;
    verdict.verificationFailed = true;
    const certificate::Presented presented{subjectOf(certificate.get()), der};
    if (auto failure = certificate::failureOf(presented, host, static_cast<std::int64_t>(std::time(nullptr)), verdict))
        return failure;
    return certificate::Failure{Msg::CertificateUntrusted,
                                "The server's certificate failed verification, so nothing was sent to it"};
}

} // namespace hvdlk
