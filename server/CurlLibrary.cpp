/*
 * Fills one libcurl table for the whole program on first use and hands out that same table
 * afterwards, or throws the recorded failure text.
 */
#include "server/CurlLibrary.h"

#include "common/OperationError.h"

#include <mutex>
#include <string>

namespace hvdlk {

const CurlLibrary& curlLibrary() {
    static std::once_flag once;
    static CurlLibrary curl{};
    static std::string failure;
    std::call_once(once, [] {
        try {
            curl = loadCurlLibrary();
            const CURLcode result = curl.global_init(CURL_GLOBAL_DEFAULT);
            if (result != CURLE_OK)
                failure = curl.easy_strerror(result);
        } catch (const OperationError& error) {
            // Kept instead of rethrown: an exception leaving the lambda would make call_once run
            // it again on the next call.
            failure = error.what();
        }
    });
    if (!failure.empty())
        throw OperationError(failure);
    return curl;
}

} // namespace hvdlk
