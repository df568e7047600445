/*
 * Opens the system's libcurl at run time and fills a table of function pointers, through which the
 * session code makes its calls. The functions looked up through resolve() are required: the first
 * one missing ends the load with an OperationError. The two OpenSSL functions looked up last are
 * optional and stay null when absent, so callers must test them before use.
 */
#include "server/CurlLibrary.h"

#include "common/OperationError.h"

#include <dlfcn.h>

#include <string>

namespace hvdlk {

namespace {

// libcurl's interface version has been 4 since 2006.
constexpr const char* LIBRARY = "libcurl.so.4";

// dlerror() clears its state when read, so it is called once per failure and its text copied
// straight away; a second call would return null.
std::string loadError() {
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string("unknown error");
}

// Function is deduced from the table's member, so the cast always follows that member's declared
// type; a name paired with the wrong member would still compile.
template <typename Function> void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function)
        throw OperationError(std::string("cannot use libcurl: ") + loadError());
}

} // namespace

CurlLibrary loadCurlLibrary() {
    // Kept loaded until the program ends; local, so that its symbols do not mix with the program's.
    void* library = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw OperationError(std::string("cannot load libcurl: ") + loadError());
    CurlLibrary curl{};
    resolve(library, "curl_global_init", curl.global_init);
    resolve(library, "curl_easy_init", curl.easy_init);
    resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    resolve(library, "curl_easy_reset", curl.easy_reset);
    resolve(library, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, "curl_easy_strerror", curl.easy_strerror);
    resolve(library, "curl_multi_init", curl.multi_init);
    resolve(library, "curl_multi_cleanup", curl.multi_cleanup);
    resolve(library, "curl_multi_add_handle", curl.multi_add_handle);
    resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle);
    resolve(library, "curl_multi_perform", curl.multi_perform);
    resolve(library, "curl_multi_poll", curl.multi_poll);
    // HttpsSession's cancel callback relies on this to end a multi_poll early; a libcurl without
    // it is refused here, at load, instead of at the first cancel.
    resolve(library, "curl_multi_wakeup", curl.multi_wakeup);
    resolve(library, "curl_multi_info_read", curl.multi_info_read);
    resolve(library, "curl_multi_strerror", curl.multi_strerror);
    resolve(library, "curl_slist_append", curl.slist_append);
    resolve(library, "curl_slist_free_all", curl.slist_free_all);
    // A handle's lookups include the libraries loaded with it, where curl's OpenSSL is.
    curl.ssl_ctx_load_verify_locations = reinterpret_cast<decltype(curl.ssl_ctx_load_verify_locations)>(
        ::dlsym(library, "SSL_CTX_load_verify_locations"));
    // Null here makes ~HttpsSession skip the call.
    curl.openssl_thread_stop =
        reinterpret_cast<decltype(curl.openssl_thread_stop)>(::dlsym(library, "OPENSSL_thread_stop"));
    return curl;
}

} // namespace hvdlk
