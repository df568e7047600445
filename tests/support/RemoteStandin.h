#pragma once

// The stand-in program (halvorn-standin --control-token-file) driven over its control requests, from a test in
// another process: the Windows tests under Wine, where the stand-in runs as a Linux program on loopback.

#include "tests/support/Standin.h"

#include <nlohmann/json.hpp>

#include <string>

namespace hvdlk::test {

class RemoteStandin : public Standin {
public:
    // The stand-in listening on address (127.0.0.1 or ::1) and port, with its control token.
    RemoteStandin(unsigned short port, std::string token, std::string address = "127.0.0.1");

    unsigned short port() const override { return port_; }
    std::size_t connectionCount() const override;
    std::vector<standin::RecordedRequest> requests() const override;
    std::vector<standin::Role> roles() const override;
    std::vector<standin::User> users() const override;
    void reset() override;
    void setNextRoleId(long long id) override;
    void setRoleIdForm(standin::RoleIdForm form) override;
    void addUser(const std::string& name, const std::string& password) override;
    void changeAnswer(const std::string& path, int nth, standin::AnswerChange change) override;
    void holdRequests(const std::string& path) override;
    bool waitUntilHeld() override;
    void releaseHeld() override;

private:
    // One control request over a connection of its own; throws when the stand-in refuses it.
    nlohmann::ordered_json control(bool post, const std::string& what, const nlohmann::ordered_json& body = {}) const;

    unsigned short port_;
    std::string token_;
    std::string address_;
    // The server counts every connection since it started: those before the last reset, and the control
    // requests' own since, are left out.
    std::size_t connectionsBefore_ = 0;
    mutable std::size_t controlConnections_ = 0;
};

} // namespace hvdlk::test
