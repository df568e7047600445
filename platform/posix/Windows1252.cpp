/*
 * Converts text between windows-1252 and UTF-8. Both directions share the table WINDOWS_1252_HIGH
 * for the bytes 0x80 to 0x9F, which toUtf8 indexes and fromUtf8 searches; other bytes equal their
 * code points. Nothing is replaced by a substitute character: input that cannot be converted
 * throws, and no partial result is returned.
 */
#include "platform/Windows1252.h"
#include "platform/posix/PosixPlatform.h"

#include <cstdio>

namespace hvdlk::posix {

namespace {

// Three bytes are the longest form written, so cp must not exceed 0xFFFF. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02X", value);
    return buffer;
}

} // namespace

std::string Windows1252::toUtf8(std::string_view ansi) const {
    std::string out;
    out.reserve(ansi.size());
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        auto byte = static_cast<unsigned char>(ansi[i]);
        // Bytes from 0xA0 are their own code points, so 0xE9 becomes C3 A9. Between the two ranges
        // the table decides, and a zero entry marks a byte without a character.
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte >= 0xA0) {
            appendUtf8(out, byte);
        } else if (char32_t cp = WINDOWS_1252_HIGH[byte - 0x80]) {
            appendUtf8(out, cp);
        } else {
            throw PlatformError("No mapping for the byte 0x" + hex(byte) + " at position " + std::to_string(i) +
                                " in the code page windows-1252");
        }
    }
    return out;
}

std::string Windows1252::fromUtf8(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        // The top bits of the lead byte give the length: 0xC3 shifted right by 5 is 6, so two
        // bytes. A continuation byte in the lead's place gives 0 and is refused.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        // Checking the whole length here lets the loop below read the following bytes without a
        // bounds test.
        if (length == 0 || i + length > utf8.size())
            throw PlatformError("Invalid UTF-8 at position " + std::to_string(i));
        // The shift keeps only the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                throw PlatformError("Invalid UTF-8 at position " + std::to_string(i));
            cp = (cp << 6) | (next & 0x3F);
        }
        // U+0080 to U+009F are left out, because the bytes of those values go through the table.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
        } else {
            bool found = false;
            for (unsigned k = 0; k < 32 && !found; ++k) {
                // cp is at least 0x80 here, so a zero entry can never match.
                if (WINDOWS_1252_HIGH[k] == cp) {
                    out += static_cast<char>(0x80 + k);
                    found = true;
                }
            }
            if (!found)
                throw PlatformError("The character U+" + hex(static_cast<unsigned>(cp)) +
                                    " has no form in the code page windows-1252");
        }
        i += length;
    }
    return out;
}

} // namespace hvdlk::posix
