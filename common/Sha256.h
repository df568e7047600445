#pragma once

// SHA-256 (FIPS 180-4): the names of the journal's kept copies and the fingerprints of certificates.

#include <array>
#include <string>
#include <string_view>

namespace hvdlk {

std::array<unsigned char, 32> sha256(std::string_view bytes);
// Lower-case hex of the bytes' SHA-256.
std::string sha256Hex(std::string_view bytes);

} // namespace hvdlk
