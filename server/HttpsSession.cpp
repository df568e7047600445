#include "server/HttpsSession.h"

#include "common/OperationError.h"
#include "server/Certificate.h"
#include "server/CurlLibrary.h"
#include "server/ExtraTrust.h"
#include "server/PeerCheck.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <vector>

namespace hvdlk {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 15;
// A transfer in which not one byte moves for this long is given up (unless it may wait).
constexpr long STALL_SECONDS = 60;
// How long the transfer loop waits between looks at the token when nothing wakes it earlier.
constexpr int POLL_MILLISECONDS = 1000;
constexpr const char* CANCELLED = "The request was cancelled";

// The message code of a transfer that failed with `result`, by libcurl's result code (never by its wording, which
// differs between versions and TLS back ends).
Msg transportCode(CURLcode result) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Msg::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        return Msg::ConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return Msg::Timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
        return Msg::ConnectionClosed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Msg::CertificateUntrusted;
    default:
        return Msg::ConnectionFailed;
    }
}

struct Received {
    Headers headers;
    std::string body;
};

struct Outgoing {
    const std::string& body;
    std::size_t sent = 0;
};

size_t onReadBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto* outgoing = static_cast<Outgoing*>(userdata);
    const size_t length = std::min(size * count, outgoing->body.size() - outgoing->sent);
    std::copy_n(outgoing->body.data() + outgoing->sent, length, buffer);
    outgoing->sent += length;
    return length;
}

// libcurl asks to rewind the body only to send the request again, after a reused connection closed before
// the answer came; the request may have been carried out, so it is not sent again.
int refuseRewind(void*, curl_off_t, int) {
    return CURL_SEEKFUNC_CANTSEEK;
}

HttpsSession::Transfer transferFor(HttpsSession::Method method, const std::string& url, HttpsSession::Stall stall,
                                   long stallSeconds) {
    using Method = HttpsSession::Method;
    return {method, url, CONNECT_TIMEOUT_SECONDS, stall == HttpsSession::Stall::Abort ? stallSeconds : 0,
            // A DELETE has no body to refuse a rewind with; on a connection of its own libcurl never resends it.
            method == Method::Delete};
}

// The host of a URL as curl connects to it: without user, port and the brackets of an IPv6 address.
std::string hostOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    std::string authority = url.substr(scheme == std::string::npos ? 0 : scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[')
        return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.rfind(':'));
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    static_cast<Received*>(userdata)->body.append(data, size * count);
    return size * count;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
    auto* received = static_cast<Received*>(userdata);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // Each status line starts a new header block (an interim answer is followed by the final one).
    if (line.rfind("HTTP/", 0) == 0) {
        received->headers.clear();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return size * count;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    received->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * count;
}

class HeaderList {
public:
    HeaderList(const CurlLibrary& curl, const Headers& headers) : curl_(curl) {
        for (const auto& [name, value] : headers) {
            // "Name:" with nothing after it would make curl drop the field; "Name;" sends it empty.
            add(value.empty() ? name + ";" : name + ": " + value);
        }
        // Without these, curl would add fields of its own that are not part of the set.
        if (!findHeader(headers, "Accept")) {
            add("Accept:");
        }
        if (!findHeader(headers, "Content-Type")) {
            add("Content-Type:");
        }
        add("Expect:");
    }
    ~HeaderList() { curl_.slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    curl_slist* get() const { return list_; }

private:
    void add(const std::string& line) {
        curl_slist* grown = curl_.slist_append(list_, line.c_str());
        if (!grown) {
            throw OperationError(curl_.easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        list_ = grown;
    }
    const CurlLibrary& curl_;
    curl_slist* list_ = nullptr;
};

} // namespace

struct HttpsSession::Impl {
    explicit Impl(const CurlLibrary& library) : curl(library) {}

    const CurlLibrary& curl;
    CancelToken cancel;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    ExtraTrust extraTrust{curl};
    long stallSeconds = STALL_SECONDS;
    // The host the current transfer's server must be trusted for, and why it is not when it is not.
    std::string peerHost;
    std::optional<certificate::Failure> peerFailure;
    std::function<void()> beforeRequestHook; // see setBeforeRequest

    // Called by libcurl once the connection is up (the handshake done, or a kept connection taken again), before
    // the request goes out: the last moment at which a cancel keeps the request from the server. The transfer
    // loop only looks at the token between libcurl's steps, and one step can take the handshake through to the
    // request.
    static int beforeRequest(void* self, char*, char*, int, int) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->cancel.isCancelled())
            return CURL_PREREQFUNC_ABORT;
        impl->peerFailure = checkPeer(impl->curl, impl->easy, impl->peerHost);
        if (impl->peerFailure)
            return CURL_PREREQFUNC_ABORT;
        if (impl->beforeRequestHook)
            impl->beforeRequestHook();
        // The check can take a while (on Windows it builds the certificate's chain); a cancel meanwhile counts.
        return impl->cancel.isCancelled() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }

    template <typename T> void set(CURL* handle, CURLoption option, T value) {
        const CURLcode result = curl.easy_setopt(handle, option, value);
        if (result != CURLE_OK) {
            throw OperationError(curl.easy_strerror(result));
        }
    }
    template <typename T> void set(CURLoption option, T value) { set(easy, option, value); }

    void configure(const Transfer& transfer, const HeaderList& fields, Outgoing& outgoing, Received& received) {
        curl.easy_reset(easy);
        errorText[0] = '\0';
        set(CURLOPT_ERRORBUFFER, errorText);
        set(CURLOPT_URL, transfer.url.c_str());
        onlyHttps(easy);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // Recorders sit in closed networks, where the revocation list of a company's own authority is often
        // absent or out of reach: Schannel then fails every request unless revocation is checked as far as the
        // network allows. A certificate known to be revoked still fails. (OpenSSL checks no revocation here.)
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_CONNECTTIMEOUT, transfer.connectTimeoutSeconds);
        if (transfer.stallSeconds > 0) {
            set(CURLOPT_LOW_SPEED_LIMIT, 1L);
            set(CURLOPT_LOW_SPEED_TIME, transfer.stallSeconds);
        }
        if (transfer.freshConnection) {
            set(CURLOPT_FRESH_CONNECT, 1L);
        }
        extraTrust.apply(easy);
        peerHost = hostOf(transfer.url);
        peerFailure.reset();
        set(CURLOPT_PREREQFUNCTION, &Impl::beforeRequest);
        set(CURLOPT_PREREQDATA, this);
        set(CURLOPT_HTTPHEADER, fields.get());
        set(CURLOPT_HEADERFUNCTION, onHeaderLine);
        set(CURLOPT_HEADERDATA, &received);
        set(CURLOPT_WRITEFUNCTION, onBody);
        set(CURLOPT_WRITEDATA, &received);
        switch (transfer.method) {
        case Method::Get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            // Read through a callback rather than from a buffer libcurl can rewind on its own.
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(outgoing.body.size()));
            set(CURLOPT_READFUNCTION, onReadBody);
            set(CURLOPT_READDATA, &outgoing);
            set(CURLOPT_SEEKFUNCTION, refuseRewind);
            break;
        case Method::Delete:
            set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        }
    }

    void onlyHttps(CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500
        set(handle, CURLOPT_PROTOCOLS_STR, "https");
#else
        set(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
    }

    // The certificates the server at `url` presents, read over a handshake that verifies nothing and is
    // closed right after: no request, and so no credential, is ever sent over it. Empty when there is no
    // handshake.
    std::vector<certificate::Presented> presentedCertificates(const std::string& url) {
        std::vector<certificate::Presented> presented;
        const std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> probeMulti(curl.multi_init(), curl.multi_cleanup);
        const std::unique_ptr<CURL, void (*)(CURL*)> probe(curl.easy_init(), curl.easy_cleanup);
        if (!probeMulti || !probe) {
            return presented;
        }
        set(probe.get(), CURLOPT_URL, url.c_str());
        onlyHttps(probe.get());
        set(probe.get(), CURLOPT_SSL_VERIFYPEER, 0L);
        set(probe.get(), CURLOPT_SSL_VERIFYHOST, 0L);
        set(probe.get(), CURLOPT_CERTINFO, 1L);
        set(probe.get(), CURLOPT_CONNECT_ONLY, 1L);
        set(probe.get(), CURLOPT_FRESH_CONNECT, 1L);
        set(probe.get(), CURLOPT_FORBID_REUSE, 1L);
        set(probe.get(), CURLOPT_NOSIGNAL, 1L);
        set(probe.get(), CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
        if (perform(probeMulti.get(), probe.get()) != CURLE_OK) {
            return presented;
        }
        curl_certinfo* info = nullptr;
        if (curl.easy_getinfo(probe.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || !info) {
            return presented;
        }
        for (int i = 0; i < info->num_of_certs; ++i) {
            certificate::Presented one;
            for (const curl_slist* field = info->certinfo[i]; field; field = field->next) {
                const std::string_view line = field->data;
                const std::size_t colon = line.find(':');
                if (colon == std::string_view::npos) {
                    continue;
                }
                const std::string_view name = line.substr(0, colon);
                const auto is = [&](std::string_view wanted) {
                    return name.size() == wanted.size() &&
                           std::equal(name.begin(), name.end(), wanted.begin(),
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
                };
                if (is("subject")) {
                    one.subject = std::string(line.substr(colon + 1));
                } else if (is("cert")) {
                    one.der = certificate::derFromPem(line.substr(colon + 1)).value_or(std::string());
                }
            }
            presented.push_back(std::move(one));
        }
        return presented;
    }

    // The plain-words text of a failed handshake with the server at `url`, when the certificate explains it.
    std::optional<certificate::Failure> certificateFailure(const std::string& url, bool verificationFailed) {
        std::vector<certificate::Presented> presented;
        try {
            presented = presentedCertificates(url);
        } catch (const OperationError&) {
            // A cancel ends the command; any other failure of the second look leaves curl's own text.
            if (cancel.isCancelled()) {
                throw;
            }
            return std::nullopt;
        }
        const std::optional<std::size_t> server = certificate::serverCertificate(presented);
        if (!server) {
            return std::nullopt;
        }
        const std::string host = hostOf(url);
        certificate::Verdict verdict = systemVerdict(presented[*server].der, host);
        verdict.verificationFailed = verificationFailed;
        return certificate::failureOf(presented[*server], host, static_cast<std::int64_t>(std::time(nullptr)), verdict);
    }

    // Runs the transfer on a multi handle, so that a cancel from another thread wakes the wait at once.
    CURLcode perform(CURLM* multi, CURL* easy) {
        const CURLMcode added = curl.multi_add_handle(multi, easy);
        if (added != CURLM_OK) {
            throw OperationError(curl.multi_strerror(added));
        }
        const auto subscription = cancel.onCancel([this, multi] { curl.multi_wakeup(multi); });
        CURLcode result = CURLE_OK;
        CURLMcode driveResult = CURLM_OK;
        bool cancelled = false;
        for (;;) {
            if (cancel.isCancelled()) {
                cancelled = true;
                break;
            }
            int running = 0;
            driveResult = curl.multi_perform(multi, &running);
            if (driveResult != CURLM_OK) {
                break;
            }
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                        result = message->data.result;
                    }
                }
                break;
            }
            driveResult = curl.multi_poll(multi, nullptr, 0, POLL_MILLISECONDS, nullptr);
            if (driveResult != CURLM_OK) {
                break;
            }
        }
        curl.multi_remove_handle(multi, easy);
        if (cancelled) {
            throw OperationError(Msg::StoppedWaiting, CANCELLED);
        }
        if (driveResult != CURLM_OK) {
            throw OperationError(curl.multi_strerror(driveResult));
        }
        return result;
    }
};

HttpsSession::HttpsSession(CancelToken cancel) : impl_(std::make_unique<Impl>(curlLibrary())) {
    const CurlLibrary& curl = impl_->curl;
    impl_->cancel = std::move(cancel);
    impl_->multi = curl.multi_init();
    impl_->easy = curl.easy_init();
    if (!impl_->multi || !impl_->easy) {
        curl.easy_cleanup(impl_->easy);
        curl.multi_cleanup(impl_->multi);
        throw OperationError(curl.easy_strerror(CURLE_FAILED_INIT));
    }
}

HttpsSession::~HttpsSession() {
    const CurlLibrary& curl = impl_->curl;
    curl.easy_cleanup(impl_->easy);
    curl.multi_cleanup(impl_->multi);
    // OpenSSL keeps random generators for each thread that used TLS, to be freed when the thread ends; for
    // the window's pool threads LeakSanitizer found a thread's pair left behind now and then. The session is
    // what used them, so it gives them back; the next session on the thread makes new ones. (Schannel keeps
    // nothing of the kind: there the function is null.)
    if (curl.openssl_thread_stop)
        curl.openssl_thread_stop();
}

ServerResponse HttpsSession::send(Method method, const std::string& url, const Headers& headers,
                                  const std::string& body, Stall stall) {
    Received received;
    Outgoing outgoing{body};
    const HeaderList fields(impl_->curl, headers);
    const Transfer transfer = transferFor(method, url, stall, impl_->stallSeconds);
    impl_->configure(transfer, fields, outgoing, received);
    const CURLcode result = impl_->perform(impl_->multi, impl_->easy);
    // A cancel seen just before the request went out ends the transfer through the callback's refusal.
    if (result != CURLE_OK && impl_->cancel.isCancelled()) {
        throw OperationError(Msg::StoppedWaiting, CANCELLED);
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && impl_->peerFailure) {
        throw OperationError(impl_->peerFailure->code, impl_->peerFailure->text);
    }
    if (result == CURLE_SEND_FAIL_REWIND) {
        throw OperationError(Msg::ConnectionClosed,
                             "The connection closed before the server answered; the request may have been carried "
                             "out, so it was not sent again");
    }
    if (result != CURLE_OK) {
        const std::string clientText = impl_->errorText[0] != '\0' ? std::string(impl_->errorText)
                                                                   : std::string(impl_->curl.easy_strerror(result));
        // Schannel reports some failed checks (an expired certificate) as a failed handshake.
        if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CONNECT_ERROR) {
            if (auto failure = impl_->certificateFailure(url, result == CURLE_PEER_FAILED_VERIFICATION)) {
                throw OperationError(failure->code, failure->text);
            }
        }
        throw OperationError(transportCode(result), clientText);
    }
    long status = 0;
    impl_->curl.easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &status);
    return ServerResponse{static_cast<int>(status), std::move(received.headers), std::move(received.body)};
}

void HttpsSession::setBeforeRequest(std::function<void()> hook) {
    impl_->beforeRequestHook = std::move(hook);
}

void HttpsSession::setStallLimit(std::chrono::seconds limit) {
    // libcurl counts the limit in whole seconds, and 0 would mean no limit at all.
    impl_->stallSeconds = std::max<long>(1, static_cast<long>(limit.count()));
}

} // namespace hvdlk
