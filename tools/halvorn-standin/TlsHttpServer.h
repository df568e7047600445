#pragma once

// A small HTTPS/1.1 server over OpenSSL for loopback tests and demos. It hands each request to one handler
// exactly as it arrived, header fields in their order, which general-purpose server libraries do not keep.
// One thread accepts; each connection is served on a thread of its own, with keep-alive.

#include "StandinModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::standin {

struct HttpRequest {
    std::string method;
    std::string target; // path with query, as sent
    HeaderFields headers;
    std::string body;
};

struct HttpResponse {
    int status = 200;
    HeaderFields headers; // Content-Length and Connection are added when written
    std::string body;
    // No answer at all: the connection is closed instead, the way a server that went down would leave it.
    bool closeWithoutAnswer = false;
};

class TlsHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Loads the certificate chain and key (PEM); throws std::runtime_error when they cannot be used.
    TlsHttpServer(const std::string& certificateFile, const std::string& keyFile, Handler handler);
    ~TlsHttpServer();
    TlsHttpServer(const TlsHttpServer&) = delete;
    TlsHttpServer& operator=(const TlsHttpServer&) = delete;

    // A second certificate chain and key (PEM), shown instead to a client that names (through SNI) a host this
    // certificate was issued for; before listen(), once. Throws like the constructor.
    void addNamedCertificate(const std::string& certificateFile, const std::string& keyFile);
    // Binds to a numeric IPv4 or IPv6 address (port 0: any free port) and starts serving in the background.
    void listen(const std::string& address, unsigned short port);
    // Stops accepting, ends open connections and waits for their threads. Handlers still running must
    // return on their own; the caller releases whatever they wait for first.
    void stop();

    unsigned short port() const { return port_; }
    // TCP connections accepted since listen().
    std::size_t connectionCount() const { return connections_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
    std::atomic<std::size_t> connections_{0};
};

} // namespace hvdlk::standin
