#include "server/HttpsSession.h"

#include "common/OperationError.h"
#include "server/CurlLibrary.h"

#include <cstdlib>

namespace hvdlk {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 15;
// A transfer in which not one byte moves for this long is given up (unless it may wait).
constexpr long STALL_SECONDS = 60;
// How long the transfer loop waits between looks at the token when nothing wakes it earlier.
constexpr int POLL_MILLISECONDS = 1000;

struct Received {
    Headers headers;
    std::string body;
};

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

#if !defined(_WIN32)
struct TrustFile {
    std::string path;
    int (*load)(void* context, const char* file, const char* folder) = nullptr;
};

// Adds the certificates of SSL_CERT_FILE to the store curl has already filled from the system bundle.
CURLcode addTrustFile(CURL*, void* sslContext, void* userdata) {
    const auto* trust = static_cast<const TrustFile*>(userdata);
    if (trust->load(sslContext, trust->path.c_str(), nullptr) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}
#endif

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
#if !defined(_WIN32)
    TrustFile trustFile;
#endif

    template <typename T> void set(CURLoption option, T value) {
        const CURLcode result = curl.easy_setopt(easy, option, value);
        if (result != CURLE_OK) {
            throw OperationError(curl.easy_strerror(result));
        }
    }

    void configure(Method method, const std::string& url, const HeaderList& fields, const std::string& body,
                   Stall stall, Received& received) {
        curl.easy_reset(easy);
        errorText[0] = '\0';
        set(CURLOPT_ERRORBUFFER, errorText);
        set(CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
        set(CURLOPT_PROTOCOLS_STR, "https");
#else
        set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
        if (stall == Stall::Abort) {
            set(CURLOPT_LOW_SPEED_LIMIT, 1L);
            set(CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
        }
        configureTrust();
        set(CURLOPT_HTTPHEADER, fields.get());
        set(CURLOPT_HEADERFUNCTION, onHeaderLine);
        set(CURLOPT_HEADERDATA, &received);
        set(CURLOPT_WRITEFUNCTION, onBody);
        set(CURLOPT_WRITEDATA, &received);
        switch (method) {
        case Method::Get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case Method::Post:
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            set(CURLOPT_POSTFIELDS, body.data());
            break;
        case Method::Delete:
            set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        }
    }

    // The system store is always trusted. On Linux, SSL_CERT_FILE (the usual OpenSSL variable, which curl
    // itself ignores once it has a bundle) adds one more trust file; tests and the demo trust their own
    // authority this way.
    void configureTrust() {
#if !defined(_WIN32)
        const char* file = std::getenv("SSL_CERT_FILE");
        if (!file || !*file) {
            return;
        }
        trustFile.path = file;
        trustFile.load = curl.ssl_ctx_load_verify_locations;
        if (trustFile.load && curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addTrustFile) == CURLE_OK) {
            set(CURLOPT_SSL_CTX_DATA, &trustFile);
        } else {
            // A TLS backend without access to its context: the file replaces the bundle instead.
            set(CURLOPT_CAINFO, trustFile.path.c_str());
        }
#endif
    }

    // Runs the transfer on the multi handle, so that a cancel from another thread wakes the wait at once.
    CURLcode perform() {
        const CURLMcode added = curl.multi_add_handle(multi, easy);
        if (added != CURLM_OK) {
            throw OperationError(curl.multi_strerror(added));
        }
        const auto subscription = cancel.onCancel([this] { curl.multi_wakeup(multi); });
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
            throw OperationError("The request was cancelled");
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
#if !defined(_WIN32)
    // OpenSSL keeps random generators for each thread that used TLS, to be freed when the thread ends; for
    // the window's pool threads LeakSanitizer found a thread's pair left behind now and then. The session is
    // what used them, so it gives them back; the next session on the thread makes new ones.
    if (curl.openssl_thread_stop)
        curl.openssl_thread_stop();
#endif
}

ServerResponse HttpsSession::send(Method method, const std::string& url, const Headers& headers,
                                  const std::string& body, Stall stall) {
    Received received;
    const HeaderList fields(impl_->curl, headers);
    impl_->configure(method, url, fields, body, stall, received);
    const CURLcode result = impl_->perform();
    if (result != CURLE_OK) {
        throw OperationError(impl_->errorText[0] != '\0' ? std::string(impl_->errorText)
                                                         : std::string(impl_->curl.easy_strerror(result)));
    }
    long status = 0;
    impl_->curl.easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &status);
    return ServerResponse{static_cast<int>(status), std::move(received.headers), std::move(received.body)};
}

} // namespace hvdlk
