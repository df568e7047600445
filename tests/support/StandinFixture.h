#pragma once

// The recording server's stand-in on loopback, over TLS with the build's test certificates, trusted by the
// HTTPS client for the life of the fixture.

#include "HalvornStandin.h"

#include <memory>
#include <optional>
#include <string>

namespace hvdlk::test {

inline const std::string STANDIN_CERTS = HV_STANDIN_TEST_CERTS;
inline const std::string STANDIN_ADMIN = "admin";
inline const std::string STANDIN_ADMIN_PASSWORD = "pässwörd:1";

// Points SSL_CERT_FILE at a trust file for the life of the object.
class TrustFile {
public:
    explicit TrustFile(const std::string& file);
    ~TrustFile();
    TrustFile(const TrustFile&) = delete;
    TrustFile& operator=(const TrustFile&) = delete;

private:
    std::optional<std::string> previous_;
};

// Starts a stand-in with the administrator above; certificate names a pair in STANDIN_CERTS.
std::unique_ptr<standin::HalvornStandin> startStandin(const std::string& address = "127.0.0.1",
                                                      const std::string& certificate = "server");

// A loopback port that refuses connections: bound, so no one else takes it, but not listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    const std::string& port() const { return port_; }

private:
    int fd_;
    std::string port_;
};

// The SHA-256 fingerprint of a certificate of STANDIN_CERTS, as openssl printed it when it was made.
std::string certificateFingerprint(const std::string& certificate);

// A started stand-in and the trust it needs.
struct StandinFixture {
    TrustFile trust{STANDIN_CERTS + "/ca.pem"};
    std::unique_ptr<standin::HalvornStandin> server = startStandin();
    std::string port() const { return std::to_string(server->port()); }
};

} // namespace hvdlk::test
