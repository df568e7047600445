#pragma once

// A stand-in of the Halvorn recording server's REST API on loopback, over real TLS. It keeps roles and users
// in memory, records every request as it arrived, and can be told to change an answer (its status, fields or
// body), to drop the connection instead of answering, or to hold a request until released, so tests can drive
// every path of a client without a real server.
//
// Resources: GET /system (link table), /system/roles and /system/users (POST creates: 201 with Location,
// 403 for a name that exists), /system/roles/{n} (with `id` and a privileges link), /system/roles/{n}/privileges,
// /system/users/{n} (with an auth link), /system/users/{n}/auth (POST links the user to a role), and the
// maintenance endpoints under /system/5.11/gc/. Every request needs the administrator's credentials in
// X-Lumora-User and X-Lumora-Password (Base64): 401 when either field is missing, 403 when they are wrong.

#include "StandinModel.h"
#include "TlsHttpServer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk::standin {

struct StandinOptions {
    std::string bindAddress = "127.0.0.1"; // numeric IPv4 or IPv6 address
    unsigned short port = 0;               // 0: any free port
    std::string certificateFile;           // PEM chain of the server certificate
    std::string keyFile;                   // PEM private key
    // A certificate and key (PEM) for the clients that name a host it was issued for (TlsHttpServer's named
    // certificate): a test reaches a stand-in whose own certificate it refuses through them. Empty: none.
    std::string namedCertificateFile;
    std::string namedKeyFile;
    std::string adminUser;
    std::string adminPassword;
    // Body of the forced collection's answer: the drive wrapped in white space.
    std::string collectionAnswer = "  E:\n";
    // Gets one line per request ("GET /system -> 200"), never a header field or body.
    std::function<void(const std::string&)> log;
    // Consulted before anything else: a request it answers is neither recorded nor served as the server's.
    // The program uses it for its control requests (see main.cpp).
    std::function<std::optional<HttpResponse>(const HttpRequest&)> intercept;
};

class HalvornStandin {
public:
    explicit HalvornStandin(StandinOptions options);
    ~HalvornStandin();
    HalvornStandin(const HalvornStandin&) = delete;
    HalvornStandin& operator=(const HalvornStandin&) = delete;

    // Starts serving on a background thread; throws std::runtime_error when it cannot listen.
    void start();
    // Releases held requests, then stops and waits for every connection to end. Also done on destruction.
    void stop();

    const std::string& address() const;
    unsigned short port() const;
    std::size_t connectionCount() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<Role> roles() const;
    std::vector<User> users() const;

    // Forgets every request, role, user, answer change and hold, as a freshly started stand-in; held requests
    // are let go first.
    void reset();

    // The id the next role gets (ids count up from there).
    void setNextRoleId(long long id);
    void setRoleIdForm(RoleIdForm form);
    // A user that exists before the client comes.
    void addUser(const std::string& name, const std::string& password);

    // The `nth` request (1 for the next) to `path` (without query), counted from this call, is handled as usual
    // but its answer is changed as told.
    void changeAnswer(const std::string& path, int nth, AnswerChange change);
    // The same, for the common change: the status (200..599) and extra header fields.
    void answerStatus(const std::string& path, int nth, int status, HeaderFields extraHeaders = {});
    // The same, for a connection that dies after the request was carried out, before any answer left.
    void dropAnswer(const std::string& path, int nth);

    // Requests to `path` wait, recorded but unanswered, until releaseHeld() or stop().
    void holdRequests(const std::string& path);
    // Waits until `count` requests are being held; false if that did not happen within `limit`.
    bool waitUntilHeld(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Lets every held request go on and stops holding.
    void releaseHeld();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hvdlk::standin
