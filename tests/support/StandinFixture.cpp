#include "tests/support/StandinFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace hvdlk::test {

TrustFile::TrustFile(const std::string& file) {
    if (const char* old = std::getenv("SSL_CERT_FILE"))
        previous_ = old;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustFile::~TrustFile() {
    // A variable that was unset is removed again, not left empty.
    if (previous_)
        ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

// The port stays 0 in the zeroed address, so the system picks a free one and getsockname() tells
// which.
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

std::string certificateFingerprint(const std::string& certificate) {
    std::ifstream file(STANDIN_CERTS + "/" + certificate + ".sha256");
    std::string line;
    if (!std::getline(file, line))
        throw std::runtime_error("no fingerprint for " + certificate);
    return line;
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
