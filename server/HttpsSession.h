#pragma once

// The HTTPS client under the server operations. One session carries the requests of one command one after
// the other and keeps its connection open between them, so a command's requests share one TLS handshake.
// Certificates and host names are always verified, redirects are never followed (the credential headers
// must not reach another host), and every transfer can be cancelled through the session's token.

#include "server/CancelToken.h"
#include "server/ServerResponse.h"

#include <memory>
#include <string>

namespace hvdlk {

class HttpsSession {
public:
    enum class Method { Get, Post, Delete };
    // Whether a transfer in which no byte moves for a long while is given up. The forced garbage
    // collection is allowed to keep the server busy for as long as it takes.
    enum class Stall { Abort, Wait };

    explicit HttpsSession(CancelToken cancel = CancelToken());
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    // Sends one request with exactly these header fields, in this order (the client adds only Host and, with a
    // body, Content-Length), and returns the answer whatever its status. Throws OperationError with the
    // client's own description when no answer arrives, and when the token was cancelled.
    ServerResponse send(Method method, const std::string& url, const Headers& headers, const std::string& body = {},
                        Stall stall = Stall::Abort);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hvdlk
