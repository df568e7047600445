#include "tests/support/StandinFixture.h"

#include <cstdlib>

namespace hvdlk::test {

TrustFile::TrustFile(const std::string& file) {
    if (const char* old = std::getenv("SSL_CERT_FILE"))
        previous_ = old;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustFile::~TrustFile() {
    if (previous_)
        ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

std::unique_ptr<standin::HalvornStandin> startStandin(const std::string& address, const std::string& certificate) {
    standin::StandinOptions options;
    options.bindAddress = address;
    options.certificateFile = STANDIN_CERTS + "/" + certificate + ".pem";
    options.keyFile = STANDIN_CERTS + "/" + certificate + ".key";
    options.adminUser = STANDIN_ADMIN;
    options.adminPassword = STANDIN_ADMIN_PASSWORD;
    auto server = std::make_unique<standin::HalvornStandin>(options);
    server->start();
    return server;
}

} // namespace hvdlk::test
