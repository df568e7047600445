#include "platform/posix/PosixPlatform.h"

#include <cstdio>

namespace hvdlk::posix {

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char32_t HIGH_CONTROLS[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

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
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte >= 0xA0) {
            appendUtf8(out, byte);
        } else if (char32_t cp = HIGH_CONTROLS[byte - 0x80]) {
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
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > utf8.size())
            throw PlatformError("Invalid UTF-8 at position " + std::to_string(i));
        cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                throw PlatformError("Invalid UTF-8 at position " + std::to_string(i));
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
        } else {
            bool found = false;
            for (unsigned k = 0; k < 32 && !found; ++k) {
                if (HIGH_CONTROLS[k] == cp) {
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
