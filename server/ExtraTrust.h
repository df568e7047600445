#pragma once

// What this system adds to libcurl's own certificate trust for a transfer. Off Windows, SSL_CERT_FILE (the
// usual OpenSSL variable, which curl itself ignores once it has a bundle) adds one more trust file: tests and
// the demo trust their own authority this way. On Windows the machine's certificate store, as the technician
// manages it, is the only trust.

#include "server/CurlLibrary.h"

#include <string>

namespace hvdlk {

class ExtraTrust {
public:
    explicit ExtraTrust(const CurlLibrary& curl) : curl_(curl) {}
    // Sets it on the transfer of `easy`; the object must outlive the transfer. Throws OperationError.
    void apply(CURL* easy);

    const CurlLibrary& curl() const { return curl_; }
    const std::string& file() const { return file_; }

private:
    const CurlLibrary& curl_;
    std::string file_;
};

} // namespace hvdlk
