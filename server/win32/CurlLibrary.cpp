/*
 * Fills the same function table as the dlopen loader, but with addresses bound at link time, so
 * nothing is looked up and this load has no failure path.
 */
#include "server/CurlLibrary.h"

namespace hvdlk {

// libcurl is linked into the executable on Windows, with Schannel: no OpenSSL.
CurlLibrary loadCurlLibrary() {
    // The entries fill the members by position and must keep the struct's order. The two nulls at
    // the end stand for the optional OpenSSL functions, which callers test before use.
    return CurlLibrary{&(curl_global_init),
                       &(curl_easy_init),
                       &(curl_easy_cleanup),
                       &(curl_easy_reset),
                       &(curl_easy_setopt),
                       &(curl_easy_getinfo),
                       &(curl_easy_strerror),
                       &(curl_multi_init),
                       &(curl_multi_cleanup),
                       &(curl_multi_add_handle),
                       &(curl_multi_remove_handle),
                       &(curl_multi_perform),
                       &(curl_multi_poll),
                       &(curl_multi_wakeup),
                       &(curl_multi_info_read),
                       &(curl_multi_strerror),
                       &(curl_slist_append),
                       &(curl_slist_free_all),
                       nullptr,
                       nullptr};
}

} // namespace hvdlk
