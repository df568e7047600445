/*
 * Cuts the first certificate out of a PEM text and decodes its base64 by hand, turning four
 * characters into three bytes and finishing a shorter last group after the loop.
 */
#include "server/Pem.h"

#include <cctype>

namespace hvdlk::certificate {

std::optional<std::string> derFromPem(std::string_view pem) {
    static const std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
    static const std::string_view END = "-----END CERTIFICATE-----";
    static const std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t begin = pem.find(BEGIN);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = pem.find(END, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string der;
    unsigned long bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : pem.substr(begin + BEGIN.size(), end - begin - BEGIN.size())) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const std::size_t value = ALPHABET.find(c);
        // Once a '=' was seen only whitespace and more '=' may follow; a later data character
        // fails the whole text.
        if (value == std::string_view::npos || padded)
            return std::nullopt;
        bits = (bits << 6) | value;
        if (++count == 4) {
            der += static_cast<char>(bits >> 16 & 0xFF);
            der += static_cast<char>(bits >> 8 & 0xFF);
            der += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // One leftover character carries 6 bits, too few for a byte.
    if (count == 1)
        return std::nullopt;
    // Two characters hold 12 bits, the low 4 being filler: "TQ==" gives 19 and 16, so bits is 1232
    // and 1232 >> 4 is 77, 'M'.
    if (count == 2)
        der += static_cast<char>(bits >> 4 & 0xFF);
    // Three hold 18 bits: two bytes above 2 filler bits.
    if (count == 3) {
        der += static_cast<char>(bits >> 10 & 0xFF);
        der += static_cast<char>(bits >> 2 & 0xFF);
    }
    return der;
}

} // namespace hvdlk::certificate
