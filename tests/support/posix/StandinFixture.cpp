#include "tests/support/posix/InProcessStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace hvdlk::test {

// OpenSSL's one-line form.
const std::string WRONG_NAME_SUBJECT = "CN = wrong-host.invalid";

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

RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The member is wider than a descriptor; the cast keeps -1, so the check below still sees a
    // failed socket().
    const int fd = static_cast<int>(socket_);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot bind a loopback port");
    }
    // The port arrives in network byte order and must be swapped before it is printed.
    port_ = std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
    ::close(static_cast<int>(socket_));
}

std::string certificateFingerprint(const std::string& certificate) {
    std::ifstream file(STANDIN_CERTS + "/" + certificate + ".sha256");
    std::string line;
    if (!std::getline(file, line))
        throw std::runtime_error("no fingerprint for " + certificate);
    return line;
}

namespace {

// One name picks both halves of the pair: "server" gives server.pem and server.key.
standin::StandinOptions optionsFor(const std::string& address, const std::string& certificate) {
    standin::StandinOptions options;
    options.bindAddress = address;
    options.certificateFile = STANDIN_CERTS + "/" + certificate + ".pem";
    options.keyFile = STANDIN_CERTS + "/" + certificate + ".key";
    options.adminUser = STANDIN_ADMIN;
    options.adminPassword = STANDIN_ADMIN_PASSWORD;
    return options;
}

// A stand-in of the build's authority, trusted through it for as long as it lives.
class TrustedStandin : public InProcessStandin {
public:
    TrustedStandin(const std::string& address, const std::string& certificate)
        : InProcessStandin(optionsFor(address, certificate)) {}

private:
    // A member is built after the base class, so the server is already running when trust is set,
    // and a failed start leaves the environment unchanged. At the end trust is withdrawn first,
    // then the server goes.
    TrustFile trust_{STANDIN_CERTS + "/ca.pem"};
};

} // namespace

std::unique_ptr<InProcessStandin> startStandin(const std::string& address, const std::string& certificate) {
    return std::make_unique<InProcessStandin>(optionsFor(address, certificate));
}

std::unique_ptr<Standin> startStandin(const std::string& address) {
    return std::make_unique<TrustedStandin>(address, "server");
}

std::unique_ptr<Standin> startWrongNameStandin() {
    // The authority is trusted here as well, which leaves the host name as the reason for the
    // client to reject the certificate.
    return std::make_unique<TrustedStandin>("127.0.0.1", "wrong-host");
}

} // namespace hvdlk::test
