#pragma once

// UTF-8 decoding and encoding, strict: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace hvdlk::utf8 {

// Decodes the sequence that starts at text[pos]. Returns its length, or 0 when it is not well-formed.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& c);
void append(std::string& out, char32_t c);
bool isValid(std::string_view text);

} // namespace hvdlk::utf8
