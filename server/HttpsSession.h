#pragma once

// The HTTPS client under the server operations. One session carries the requests of one command one after
// the other and keeps its connection open between them, so a command's requests share one TLS handshake.
// Certificates and host names are always verified, redirects are never followed (the credential headers
// must not reach another host), and every transfer can be cancelled through the session's token. A request is
// only written once the connection is up, the server checked and the token still not cancelled: a cancel that
// lands during the connect, the handshake or the certificate check means the server never sees the request.
//
// Only a GET is ever sent twice: libcurl resends a request on its own when a reused connection turns out to
// have closed before any answer came, and the server may have carried out a create or a removal before the
// connection went. A POST's body is therefore handed over in a way libcurl cannot rewind, which turns such a
// resend into a failure, and a DELETE always goes over a connection of its own, which libcurl never resends.
//
// A certificate that fails verification is described in plain words (see Certificate.h): the certificate
// is read over a second handshake that checks nothing and sends no request.

#include "common/CancelToken.h"
#include "server/ServerResponse.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace hvdlk {

class HttpsSession {
public:
    enum class Method { Get, Post, Delete };
    // Whether a transfer in which no byte moves for a long while is given up. The forced garbage
    // collection is allowed to keep the server busy for as long as it takes.
    enum class Stall { Abort, Wait };

    // How one transfer is set up, as handed to libcurl.
    struct Transfer {
        Method method;
        std::string url;
        long connectTimeoutSeconds;
        long stallSeconds;    // given up when not one byte moves for this long; 0: never
        bool freshConnection; // over a connection opened for it alone
    };

    explicit HttpsSession(CancelToken cancel = CancelToken());
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    // Sends one request with exactly these header fields, in this order (the client adds only Host and, with a
    // body, Content-Length), and returns the answer whatever its status. Throws OperationError with the
    // client's own description when no answer arrives, and when the token was cancelled.
    ServerResponse send(Method method, const std::string& url, const Headers& headers, const std::string& body = {},
                        Stall stall = Stall::Abort);

    // How long a transfer that may not stall goes on without one byte moving before it is given up (a minute);
    // tests make it short.
    void setStallLimit(std::chrono::seconds limit);

    // Runs on the sending thread at the last moment before a request is written: the connection is up and the
    // server's certificate checked. Tests use it to act at exactly that moment.
    void setBeforeRequest(std::function<void()> hook);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hvdlk
