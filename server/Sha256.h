#pragma once

// SHA-256 (FIPS 180-4), for the fingerprints the tool shows.

#include <array>
#include <string>
#include <string_view>

namespace hvdlk::certificate {

std::array<unsigned char, 32> sha256(std::string_view bytes);
// Upper-case hex pairs joined by ":", the way certificate viewers show fingerprints.
std::string fingerprint(std::string_view der);

} // namespace hvdlk::certificate
