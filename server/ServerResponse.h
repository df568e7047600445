#pragma once

// What the recording server answers, and the header fields that travel both ways.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk {

// Header fields as name/value pairs, in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Value of the first field called `name`; names are compared without regard to case.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct ServerResponse {
    int statusCode = 0;
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

} // namespace hvdlk
