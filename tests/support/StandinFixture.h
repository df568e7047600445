#pragma once

// The recording server's stand-in for one test, as freshly started and trusted by the HTTPS client: on Linux a
// stand-in in this process with the build's test certificates; on Windows (under Wine) one of the stand-in
// programs the test run started on loopback, whose authority the machine trusts through its root store.

#include "tests/support/Standin.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hvdlk::test {

inline const std::string STANDIN_ADMIN = "admin";
inline const std::string STANDIN_ADMIN_PASSWORD = "pässwörd:1";

// A stand-in with the administrator above, listening on address (127.0.0.1 or ::1), for as long as it lives.
std::unique_ptr<Standin> startStandin(const std::string& address = "127.0.0.1");

// A stand-in on 127.0.0.1 whose certificate, from the same trusted authority, was issued for another name only
// (wrong-host.invalid).
std::unique_ptr<Standin> startWrongNameStandin();
// That certificate's subject in the words of the system's TLS library, as the client's messages quote it.
extern const std::string WRONG_NAME_SUBJECT;

// A loopback port that refuses connections: bound, so no one else takes it, but not listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    const std::string& port() const { return port_; }

private:
    std::intptr_t socket_;
    std::string port_;
};

// A started stand-in.
struct StandinFixture {
    std::unique_ptr<Standin> server = startStandin();
    std::string port() const { return std::to_string(server->port()); }
};

} // namespace hvdlk::test
