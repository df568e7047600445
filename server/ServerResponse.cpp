/*
 * Looks up header fields by a linear scan in which the first match wins, so a repeated field
 * yields its earliest value.
 */
#include "server/ServerResponse.h"

#include <algorithm>
#include <cctype>

namespace hvdlk {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // Sizes go first: std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [fieldName, value] : headers) {
        if (sameName(fieldName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace hvdlk
