/*
 * Runs a blocking HTTPS server: an accept thread waits on the listening socket and a wake pipe,
 * and gives each accepted connection a worker thread. A worker does the TLS handshake in serve(),
 * then converse() repeats readRequest(), the handler and serialise() over a Stream that keeps
 * bytes already read for the next request. The mutex guards the list of open sockets and the list
 * of workers, through which stop() reaches connections that block in a read. Certificates are
 * loaded before listen(), and stop() must finish before the TLS contexts are freed, which the
 * destructor sees to.
 */
#include "TlsHttpServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace hvdlk::standin {

namespace {

constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// A kept-alive connection on which nothing arrives for this long is closed.
constexpr long IDLE_SECONDS = 60;

// Takes the oldest entry off the calling thread's OpenSSL error queue; the preset text remains
// when the queue is empty.
std::string openSslError() {
    char text[256] = "unknown TLS error";
    if (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, text, sizeof text);
    }
    return text;
}

// A server context with the certificate chain and key (PEM); throws std::runtime_error when they cannot be used.
SSL_CTX* makeContext(const std::string& certificateFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        throw std::runtime_error("cannot create a TLS context: " + openSslError());
    }
    // Clients that offer nothing newer than TLS 1.1 fail the handshake.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        // The message is copied before the context is freed, so the cleanup cannot disturb the
        // error queue it comes from.
        const std::string error = openSslError();
        SSL_CTX_free(context);
        throw std::runtime_error("cannot use certificate " + certificateFile + ": " + error);
    }
    // The second check compares the key with the certificate loaded above, so a valid key that
    // belongs to another certificate is reported here and not in later handshakes.
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        const std::string error = openSslError();
        SSL_CTX_free(context);
        throw std::runtime_error("cannot use key " + keyFile + ": " + error);
    }
    return context;
}

// Switches a connection whose client names (SNI) a host the named context's certificate was issued for to that
// context; every other connection keeps the server's own certificate.
int chooseCertificate(SSL* ssl, int*, void* namedContext) {
    auto* named = static_cast<SSL_CTX*>(namedContext);
    const char* host = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    X509* certificate = SSL_CTX_get0_certificate(named);
    // A length of 0 lets OpenSSL measure the host name itself. The comparison follows the
    // certificate's own names, wildcards included, so no separate list of hosts has to be kept.
    if (host && certificate && X509_check_host(certificate, host, 0, 0, nullptr) == 1) {
        SSL_set_SSL_CTX(ssl, named);
    }
    // OK is returned without a match too, so that a client with an unknown name or none still
    // completes its handshake.
    return SSL_TLSEXT_ERR_OK;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // A status without a case, such as 304, still needs some text, because serialise() appends the
    // result without a check.
    default:
        return "Status";
    }
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for negative values, which a plain
               // char can hold for bytes above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns the first field of that name, ignoring case, or null. The pointer leads into `headers`,
// so it holds only while that list lives and is not changed.
const std::string* field(const HeaderFields& headers, std::string_view name) {
    for (const auto& [fieldName, value] : headers) {
        if (sameText(fieldName, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Looks for one item in a comma-separated field value. For "keep-alive, close" the first comma is
// at 10, so the second round starts at 11 and compares " close", trimmed, with the token.
bool containsToken(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without a further comma, find() gives npos; cutting it to the list's size makes the last
        // item end there and lets the next `start` pass the size, which ends the loop.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (sameText(trimmed(list.substr(start, comma - start)), token)) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

// One TLS connection's byte stream, with the bytes read ahead of the current request.
class Stream {
public:
    explicit Stream(SSL* ssl) : ssl_(ssl) {}

    bool readMore() {
        char chunk[16 * 1024];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        // Zero or less covers a closed connection, a TLS error and the receive timeout set in
        // acceptLoop(); callers treat them alike.
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    bool write(std::string_view bytes) {
        // Empty input never reaches SSL_write, whose behaviour for zero bytes is undefined. The
        // socket blocks and partial writes are not enabled, so a count other than the full size
        // means failure.
        return bytes.empty() ||
               SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Everything up to `delimiter`, which is consumed too.
    bool takeUntil(std::string_view delimiter, std::string& out, std::size_t limit) {
        std::size_t at;
        // The search covers the whole buffer after each read, so a delimiter split between two
        // reads is found.
        while ((at = buffer_.find(delimiter)) == std::string::npos) {
            // The limit is tested only while the delimiter is missing, and before a read, so the
            // buffer can pass it by up to one chunk.
            if (buffer_.size() > limit || !readMore()) {
                return false;
            }
        }
        out.assign(buffer_, 0, at);
        buffer_.erase(0, at + delimiter.size());
        return true;
    }
    // Appends to `out`, unlike takeUntil(), which replaces it; readChunkedBody() relies on this to
    // join the chunks into one body. On failure the bytes read so far stay in the buffer.
    bool take(std::size_t count, std::string& out) {
        while (buffer_.size() < count) {
            if (!readMore()) {
                return false;
            }
        }
        out.append(buffer_, 0, count);
        buffer_.erase(0, count);
        return true;
    }
    bool hasBuffered(std::size_t count) const { return buffer_.size() >= count; }
    bool idle() const { return buffer_.empty(); }

private:
    SSL* ssl_;
    std::string buffer_;
};

// Closed means that no byte of a further request had arrived, Bad that the bytes which did arrive
// form no usable request.
enum class Read { Request, Closed, Bad };

// Decodes the chunked transfer coding. In "5\r\nhello\r\n" the size line gives 5, take() appends
// "hello" to the body, and the two bytes after it must be the line end.
bool readChunkedBody(Stream& stream, std::string& body) {
    for (;;) {
        std::string sizeLine;
        if (!stream.takeUntil("\r\n", sizeLine, MAX_HEAD_BYTES)) {
            return false;
        }
        std::size_t size = 0;
        try {
            // The size is hexadecimal and may be followed by an extension, which is cut off:
            // "1a;x=y" gives 26. Text that is no number, or one too large, makes stoul throw.
            size = std::stoul(sizeLine.substr(0, sizeLine.find(';')), nullptr, 16);
        } catch (const std::exception&) {
            return false;
        }
        // The zero chunk ends the data. Trailer fields are read and dropped up to the empty line,
        // since leftover bytes would be taken for the start of the next request.
        if (size == 0) {
            std::string trailer;
            do {
                if (!stream.takeUntil("\r\n", trailer, MAX_HEAD_BYTES)) {
                    return false;
                }
            } while (!trailer.empty());
            return true;
        }
        std::string end;
        if (!stream.take(size, body) || !stream.take(2, end) || end != "\r\n") {
            return false;
        }
    }
}

// Reads one request into `request`, which must be fresh, as fields and body are appended to it.
// `keepAlive` is set only once the head has been parsed.
Read readRequest(Stream& stream, HttpRequest& request, bool& keepAlive) {
    std::string head;
    if (!stream.takeUntil("\r\n\r\n", head, MAX_HEAD_BYTES)) {
        // An empty buffer means the peer left or stayed silent between requests, which is a normal
        // end; a partial head is an error.
        return stream.idle() ? Read::Closed : Read::Bad;
    }
    // The head has lost its closing blank line, so its last line has no line end. With no fields
    // at all, lineEnd is npos and the field loop is skipped.
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // The first and the last space must differ, which gives three parts. The target is what lies
    // between them, so "GET /a b HTTP/1.1" has the target "/a b".
    if (firstSpace == std::string::npos || firstSpace == lastSpace) {
        return Read::Bad;
    }
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string version = requestLine.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return Read::Bad;
    }
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line =
            std::string_view(head).substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        // Refuses a line without a name or colon, and blanks within or around the name. That also
        // rules out continuation lines, which begin with a blank.
        if (colon == 0 || colon == std::string_view::npos ||
            line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
            return Read::Bad;
        }
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }

    // Looked up only after the last field has been added, because these are pointers into the
    // list.
    const std::string* connection = field(request.headers, "Connection");
    // HTTP/1.1 keeps the connection open unless told to close it; HTTP/1.0 closes it unless asked
    // to keep it.
    keepAlive = version == "HTTP/1.1" ? !(connection && containsToken(*connection, "close"))
                                      : (connection && containsToken(*connection, "keep-alive"));

    const std::string* transferEncoding = field(request.headers, "Transfer-Encoding");
    const std::string* contentLength = field(request.headers, "Content-Length");
    const std::string* expect = field(request.headers, "Expect");
    // This comes before Content-Length, so a request that carries both is read as chunked and its
    // length is ignored.
    if (transferEncoding) {
        if (!containsToken(*transferEncoding, "chunked")) {
            return Read::Bad;
        }
        if (expect && sameText(*expect, "100-continue")) {
            stream.write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return readChunkedBody(stream, request.body) ? Read::Request : Read::Bad;
    }
    if (contentLength) {
        // Digits alone shut out the signs and blanks that stoul would accept, and 12 of them fit
        // easily into a 64-bit number.
        if (contentLength->empty() || contentLength->size() > 12 ||
            contentLength->find_first_not_of("0123456789") != std::string::npos) {
            return Read::Bad;
        }
        const std::size_t length = std::stoul(*contentLength);
        // The client may be holding the body back until it hears this. If the whole body has
        // arrived already, the interim answer is pointless and is left out.
        if (expect && sameText(*expect, "100-continue") && !stream.hasBuffered(length)) {
            stream.write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return stream.take(length, request.body) ? Read::Request : Read::Bad;
    }
    return Read::Request;
}

std::string serialise(const HttpResponse& response, const std::string& method, bool keepAlive) {
    const bool bodiless = response.status == 204 || response.status == 304 || method == "HEAD";
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    // These two statuses go out without a Content-Length; their answer ends with the head.
    if (response.status != 204 && response.status != 304) {
        out += "Content-Length: " + std::to_string(bodiless ? 0 : response.body.size()) + "\r\n";
    }
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!bodiless) {
        out += response.body;
    }
    return out;
}

} // namespace

struct TlsHttpServer::Impl {
    SSL_CTX* context = nullptr;
    SSL_CTX* namedContext = nullptr;
    // Runs on the connection threads, perhaps on several at once and without the mutex, so it must
    // do its own locking. It must not throw, as the worker does not catch.
    Handler handler;
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    struct Worker {
        std::thread thread;
        // Shared between the list entry and the thread's lambda, so the flag outlives whichever
        // lets go of it first.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex; // guards openFds and workers
    std::vector<int> openFds;
    std::list<Worker> workers;

    // The caller must hold the mutex. A worker sets `done` after serve() has returned and needs
    // the mutex no more, so joining it here cannot deadlock.
    void joinFinishedWorkers() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop(std::atomic<std::size_t>& connections) {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Tested before the listening socket, so a stop wins over a connection that is waiting
            // to be accepted.
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++connections;
            timeval idle{IDLE_SECONDS, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
            // Answers go out at once, not held back until the peer acknowledges the last TLS record.
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            // Held until the worker is in the list. A worker that ends at once waits in serve()
            // for this lock, so its socket is listed before it is removed.
            std::lock_guard<std::mutex> lock(mutex);
            joinFinishedWorkers();
            openFds.push_back(fd);
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, fd, done] {
                                   serve(fd);
                                   *done = true;
                               }),
                               done});
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(context);
        if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
            Stream stream(ssl);
            // A TLS close notice is sent only after an orderly end, not once a read or write has
            // failed or the peer has left.
            if (converse(stream)) {
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Removed before the close: the system may reuse the number at once, and stop() could
            // otherwise shut down a socket that belongs to something else.
            openFds.erase(std::remove(openFds.begin(), openFds.end(), fd), openFds.end());
        }
        ::close(fd);
    }

    // Serves requests until the peer leaves; true when the connection ended in good order.
    bool converse(Stream& stream) {
        for (;;) {
            HttpRequest request;
            bool keepAlive = false;
            switch (readRequest(stream, request, keepAlive)) {
            case Read::Closed:
                return false;
            case Read::Bad:
                // After a malformed request there is no telling where the next one starts, so the
                // connection is given up with the answer.
                stream.write(serialise({400, {{"Content-Type", "text/plain"}}, "Malformed request\n"}, "", false));
                return true;
            case Read::Request:
                break;
            }
            // A request that was read completely after stop() began is dropped and never reaches
            // the handler.
            if (stopping) {
                return false;
            }
            const HttpResponse response = handler(request);
            if (response.closeWithoutAnswer) {
                return true;
            }
            if (!stream.write(serialise(response, request.method, keepAlive))) {
                return false;
            }
            if (!keepAlive) {
                return true;
            }
        }
    }
};

TlsHttpServer::TlsHttpServer(const std::string& certificateFile, const std::string& keyFile, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    // A peer that hangs up while an answer is being written must not end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->handler = std::move(handler);
    impl_->context = makeContext(certificateFile, keyFile);
}

TlsHttpServer::~TlsHttpServer() {
    // Must come first: the workers use the contexts, and destroying a thread object that is still
    // joinable would end the process.
    stop();
    SSL_CTX_free(impl_->context);
    SSL_CTX_free(impl_->namedContext);
}

void TlsHttpServer::addNamedCertificate(const std::string& certificateFile, const std::string& keyFile) {
    if (impl_->namedContext) {
        throw std::runtime_error("the server has a named certificate already");
    }
    impl_->namedContext = makeContext(certificateFile, keyFile);
    // The callback belongs to the main context, where every handshake starts; it borrows the named
    // context, which Impl owns.
    SSL_CTX_set_tlsext_servername_callback(impl_->context, chooseCertificate);
    SSL_CTX_set_tlsext_servername_arg(impl_->context, impl_->namedContext);
}

void TlsHttpServer::listen(const std::string& address, unsigned short port) {
    if (impl_->acceptThread.joinable()) {
        throw std::runtime_error("the server is already listening");
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Both pointers view the same zeroed storage. The family is set only once the text has parsed,
    // and the socket call below reads it from there.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not a numeric IP address: " + address);
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (storage.ss_family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
        // Copied before close(), which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) + ": " + error);
    }
    // Asks the system for the port actually bound, which differs from the argument when that was
    // 0.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    if (::pipe2(impl_->wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // The accept thread reads these members without a lock, so they are set before it starts.
    // Clearing `stopping` allows a new listen() after stop().
    impl_->listenFd = fd;
    impl_->stopping = false;
    connections_ = 0;
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(connections_); });
}

// Does nothing when the server is not listening. It must not be called from a handler, whose
// worker would then have to join itself.
void TlsHttpServer::stop() {
    if (!impl_->acceptThread.joinable()) {
        return;
    }
    impl_->stopping = true;
    const char wake = 'x';
    (void)!::write(impl_->wakePipe[1], &wake, 1);
    // Once this thread has ended, no socket or worker can be added, so the lists below are
    // complete.
    impl_->acceptThread.join();
    std::list<Impl::Worker> workers;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Shutting down wakes workers blocked in a read or write. The descriptors are not closed
        // here, because each worker closes its own.
        for (const int fd : impl_->openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        workers.swap(impl_->workers);
    }
    // Joined without the mutex, which each worker still needs to take its socket off the list.
    for (auto& worker : workers) {
        worker.thread.join();
    }
    ::close(impl_->listenFd);
    ::close(impl_->wakePipe[0]);
    ::close(impl_->wakePipe[1]);
    impl_->listenFd = impl_->wakePipe[0] = impl_->wakePipe[1] = -1;
}

} // namespace hvdlk::standin
