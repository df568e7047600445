#pragma once

// The libcurl functions each `HttpsSession` calls, reached through one table. Off Windows libcurl is loaded when
// the first `HttpsSession` needs it rather than when the tool starts: with OpenSSL and the two dozen libraries it
// brings along, loading it took about a third of the time to the first shown window, for a window that may never
// send a request. On Windows the table holds the linked functions.

#include <curl/curl.h>

namespace hvdlk {

// A name in parentheses is the function itself, also where curl's headers define a checking macro of that name.
struct CurlLibrary {
    decltype(&(curl_global_init)) global_init;
    decltype(&(curl_easy_init)) easy_init;
    decltype(&(curl_easy_cleanup)) easy_cleanup;
    decltype(&(curl_easy_reset)) easy_reset;
    decltype(&(curl_easy_setopt)) easy_setopt;
    decltype(&(curl_easy_getinfo)) easy_getinfo;
    decltype(&(curl_easy_strerror)) easy_strerror;
    decltype(&(curl_multi_init)) multi_init;
    decltype(&(curl_multi_cleanup)) multi_cleanup;
    decltype(&(curl_multi_add_handle)) multi_add_handle;
    decltype(&(curl_multi_remove_handle)) multi_remove_handle;
    decltype(&(curl_multi_perform)) multi_perform;
    decltype(&(curl_multi_poll)) multi_poll;
    decltype(&(curl_multi_wakeup)) multi_wakeup;
    decltype(&(curl_multi_info_read)) multi_info_read;
    decltype(&(curl_multi_strerror)) multi_strerror;
    decltype(&(curl_slist_append)) slist_append;
    decltype(&(curl_slist_free_all)) slist_free_all;
    // OpenSSL as libcurl itself uses it, taken from the libraries loaded with it, so that a context curl
    // hands out is always worked on by the same OpenSSL. Null where curl uses another TLS library (Schannel
    // on Windows).
    int (*ssl_ctx_load_verify_locations)(void* context, const char* file, const char* folder);
    void (*openssl_thread_stop)();
};

// The table, with curl_global_init done; loaded once for the whole program. Throws OperationError when
// libcurl cannot be loaded or initialised, then and on every later call.
const CurlLibrary& curlLibrary();

// The table of this system's libcurl, filled by the system's own file (posix/ or win32/); throws
// OperationError when libcurl cannot be loaded.
CurlLibrary loadCurlLibrary();

} // namespace hvdlk
