// Reading where to go next from the server's answers: a link of the answer's link table, its Location
// field, and a role's id. Every failure is an OperationError, and every address given back names the same
// server, at the same port, that the answer came from.

#include "common/OperationError.h"
#include "fuzz/FuzzSupport.h"
#include "server/ConnectionUtil.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

namespace CU = hvdlk::ConnectionUtil;
using hvdlk::fuzz::require;

// The server's address as typed into the window, and how curl names its host.
struct Site {
    const char* ip;
    const char* host;
};
constexpr Site SITES[] = {{"192.168.10.20", "192.168.10.20"}, {"::1", "[::1]"}, {"fe80::1", "[fe80::1]"}};
const std::string PORT = "8443";

std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK)
        return {};
    std::string out = text;
    curl_free(text);
    return out;
}

// The URL goes to the site's host and port, as curl reads it (curl refuses what it cannot read, and then
// no request is made at all).
void requireSameServer(const std::string& url, const Site& site) {
    require(url.rfind(CU::baseUrl(site.ip, PORT) + "/", 0) == 0, "the address starts with the server's own");
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return;
    require(part(parsed.get(), CURLUPART_HOST) == site.host, "curl reads the server's host from the address");
    require(part(parsed.get(), CURLUPART_PORT) == PORT, "curl reads the server's port from the address");
    require(part(parsed.get(), CURLUPART_USER).empty(), "the address carries no user name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const Site& site = SITES[data[0] % std::size(SITES)];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] / std::size(SITES) % 3) {
        case 0: {
            hvdlk::ServerResponse answer{200, {}, text};
            requireSameServer(CU::getUrlFromLink(site.ip, PORT, answer, "/kelvra/rel/roles"), site);
            break;
        }
        case 1: {
            hvdlk::ServerResponse answer{201, {{"Content-Type", "text/plain"}, {"Location", text}}, {}};
            requireSameServer(CU::getLocationFromResponse(site.ip, PORT, answer), site);
            break;
        }
        default: {
            hvdlk::ServerResponse answer{200, {}, text};
            const std::string id = CU::roleIdOf(answer);
            (void)id;
            break;
        }
        }
    } catch (const hvdlk::OperationError&) {
    }
    return 0;
}
