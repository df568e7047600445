#include "server/ExtraTrust.h"

#include "common/OperationError.h"

#include <cstdlib>

namespace hvdlk {

namespace {

// Adds the certificates of the file to the store curl has already filled from the system bundle.
CURLcode addTrustFile(CURL*, void* sslContext, void* userdata) {
    const auto* trust = static_cast<const ExtraTrust*>(userdata);
    return trust->curl().ssl_ctx_load_verify_locations(sslContext, trust->file().c_str(), nullptr) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

void ExtraTrust::apply(CURL* easy) {
    const char* file = std::getenv("SSL_CERT_FILE");
    if (!file || !*file)
        return;
    file_ = file;
    CURLcode result = CURLE_OK;
    if (curl_.ssl_ctx_load_verify_locations &&
        curl_.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addTrustFile) == CURLE_OK) {
        result = curl_.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
    } else {
        // A TLS backend without access to its context: the file replaces the bundle instead.
        result = curl_.easy_setopt(easy, CURLOPT_CAINFO, file_.c_str());
    }
    if (result != CURLE_OK)
        throw OperationError(curl_.easy_strerror(result));
}

} // namespace hvdlk
