#pragma once

// The stand-in in the test's own process (Linux), and what only that form offers: certificates of its own
// choosing, and trust given through a trust file (SSL_CERT_FILE).

#include "HalvornStandin.h"
#include "tests/support/StandinFixture.h"

#include <optional>

namespace hvdlk::test {

inline const std::string STANDIN_CERTS = HV_STANDIN_TEST_CERTS;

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

class InProcessStandin : public Standin {
public:
    explicit InProcessStandin(standin::StandinOptions options) : server_(std::move(options)) { server_.start(); }

    unsigned short port() const override { return server_.port(); }
    std::size_t connectionCount() const override { return server_.connectionCount(); }
    std::vector<standin::RecordedRequest> requests() const override { return server_.requests(); }
    std::vector<standin::Role> roles() const override { return server_.roles(); }
    std::vector<standin::User> users() const override { return server_.users(); }
    void reset() override { server_.reset(); }
    void setNextRoleId(long long id) override { server_.setNextRoleId(id); }
    void setRoleIdForm(standin::RoleIdForm form) override { server_.setRoleIdForm(form); }
    void addUser(const std::string& name, const std::string& password) override { server_.addUser(name, password); }
    void changeAnswer(const std::string& path, int nth, standin::AnswerChange change) override {
        server_.changeAnswer(path, nth, std::move(change));
    }
    void holdRequests(const std::string& path) override { server_.holdRequests(path); }
    bool waitUntilHeld() override { return server_.waitUntilHeld(); }
    void releaseHeld() override { server_.releaseHeld(); }

    standin::HalvornStandin& server() { return server_; }

private:
    standin::HalvornStandin server_;
};

// A stand-in on address with a certificate pair of STANDIN_CERTS, trusted only where the caller gives trust.
std::unique_ptr<InProcessStandin> startStandin(const std::string& address, const std::string& certificate);

// The SHA-256 fingerprint of a certificate of STANDIN_CERTS, as openssl printed it when it was made.
std::string certificateFingerprint(const std::string& certificate);

} // namespace hvdlk::test
