#pragma once

// The recording server's stand-in as the tests drive it: in this process on Linux, or the stand-in program
// driven over its control requests from a Windows test under Wine (RemoteStandin). Either way it is the same
// server: the same resources, records and answer changes (tools/halvorn-standin).

#include "StandinModel.h"

#include <cstddef>
#include <string>
#include <vector>

namespace hvdlk::test {

class Standin {
public:
    virtual ~Standin() = default;

    virtual unsigned short port() const = 0;
    // The TCP connections the server accepted from the tool.
    virtual std::size_t connectionCount() const = 0;

    virtual std::vector<standin::RecordedRequest> requests() const = 0;
    // "METHOD target" of every request, in the order they arrived.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : requests())
            lines.push_back(request.method + " " + request.target);
        return lines;
    }
    virtual std::vector<standin::Role> roles() const = 0;
    virtual std::vector<standin::User> users() const = 0;

    // As freshly started.
    virtual void reset() = 0;
    // The id the next role gets (ids count up from there).
    virtual void setNextRoleId(long long id) = 0;
    virtual void setRoleIdForm(standin::RoleIdForm form) = 0;
    // A user that exists before the client comes.
    virtual void addUser(const std::string& name, const std::string& password) = 0;
    // The `nth` request (1 for the next) to `path` (without query), counted from this call, is handled as usual
    // but its answer is changed as told.
    virtual void changeAnswer(const std::string& path, int nth, standin::AnswerChange change) = 0;
    // The common changes: a status (200..599) with extra header fields, and a connection that dies after the
    // request was carried out, before any answer left.
    void answerStatus(const std::string& path, int nth, int status, standin::HeaderFields extraHeaders = {}) {
        standin::AnswerChange change;
        change.status = status;
        change.extraHeaders = std::move(extraHeaders);
        changeAnswer(path, nth, std::move(change));
    }
    void dropAnswer(const std::string& path, int nth) {
        standin::AnswerChange change;
        change.drop = true;
        changeAnswer(path, nth, std::move(change));
    }

    // Requests to `path` wait, recorded but unanswered, until releaseHeld().
    virtual void holdRequests(const std::string& path) = 0;
    // True once a request is held; false if none is within 30 seconds.
    virtual bool waitUntilHeld() = 0;
    virtual void releaseHeld() = 0;
};

} // namespace hvdlk::test
