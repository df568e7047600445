/*
 * Decides whether typed text is an IPv4 address, an IPv6 address or a host name, and turns an
 * accepted address into its bytes. The checks work on views of the caller's text, cut at dots or
 * colons by one shared splitter, and keep no state between calls. The byte conversion runs the
 * same checks first, so its own parsing can rely on well-formed parts. The check of a server's
 * address and port builds on these tests and returns a refusal with its message, or nothing.
 */
#include "common/Address.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace hvdlk {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// The cast matters: isxdigit is undefined for a negative value, which a plain char above 127 can
// be.
bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
unsigned hexValue(char c) {
    // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. The result has
    // meaning only for a character that isHexDigit accepts.
    return isDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

// Keeps empty parts, which is how callers notice doubled, leading or trailing separators: "1..2"
// gives "1", "" and "2", and an empty text gives one empty part. The parts point into text and
// must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// Colon-separated groups of one to four hex digits, possibly empty as a whole; how many groups it holds.
bool hexGroups(std::string_view text, bool ipv4Tail, int& groups) {
    groups = 0;
    // One side of "::" may be empty, as in "::1". Without a "::" the caller's demand for eight
    // groups still refuses it.
    if (text.empty())
        return true;
    std::vector<std::string_view> parts = split(text, ':');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        // A dotted IPv4 form may only be the last part; it fills four bytes, hence two groups.
        if (ipv4Tail && i + 1 == parts.size() && part.find('.') != std::string_view::npos) {
            if (!isIpv4Address(part))
                return false;
            groups += 2;
            continue;
        }
        if (part.empty() || part.size() > 4)
            return false;
        for (char c : part)
            if (!isHexDigit(c))
                return false;
        ++groups;
    }
    return true;
}

} // namespace

bool isDigitsOnly(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

bool isIpv4Address(std::string_view text) {
    std::vector<std::string_view> parts = split(text, '.');
    if (parts.size() != 4)
        return false;
    for (std::string_view part : parts) {
        // The limit of three digits also keeps the sum below at 999 or less, so it cannot
        // overflow.
        if (part.empty() || part.size() > 3 || !isDigitsOnly(part) || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = 0;
        for (char c : part)
            value = value * 10 + (c - '0');
        if (value > 255)
            return false;
    }
    return true;
}

bool isIpv6Address(std::string_view text) {
    if (text.size() < 2)
        return false;
    const std::size_t gap = text.find("::");
    int groups = 0;
    if (gap == std::string_view::npos) {
        return hexGroups(text, true, groups) && groups == 8;
    }
    // Searching from gap + 1 rather than gap + 2 also catches ":::", where the second match
    // overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos)
        return false;
    std::string_view head = text.substr(0, gap);
    std::string_view tail = text.substr(gap + 2);
    int headGroups = 0, tailGroups = 0;
    if (!hexGroups(head, false, headGroups) || !hexGroups(tail, true, tailGroups))
        return false;
    // "::" stands for at least one group of zeros.
    return headGroups + tailGroups <= 7;
}

bool isIpAddress(std::string_view text) {
    return isIpv4Address(text) || isIpv6Address(text);
}

bool isHostName(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !isDigit(c) && c != '-' && c != '.' && c != '_')
            return false;
    }
    // Every label holds something; only the one dot of a fully qualified name may end it. "1.2.3.4.." or ".."
    // is no name a resolver looks up as typed.
    std::string_view labels = text;
    // A lone "." keeps its dot and then fails as two empty labels.
    if (labels.size() > 1 && labels.back() == '.')
        labels.remove_suffix(1);
    for (std::string_view label : split(labels, '.'))
        if (label.empty())
            return false;
    // A resolver reads a name whose last label is a number as an IPv4 address in one of its old forms (octal
    // "010", hexadecimal "0x7f", fewer than four parts "10.1"), which reaches another host than the one typed.
    std::string_view last = labels;
    if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos)
        last.remove_prefix(dot + 1);
    if (isDigitsOnly(last))
        return false;
    // A bare "0x" is refused too, since all_of holds for an empty range.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
        std::all_of(last.begin() + 2, last.end(), isHexDigit))
        return false;
    return true;
}

std::optional<std::vector<unsigned char>> ipAddressBytes(std::string_view text) {
    if (isIpv4Address(text)) {
        std::vector<unsigned char> bytes;
        for (std::string_view part : split(text, '.')) {
            int value = 0;
            for (char c : part)
                value = value * 10 + (c - '0');
            bytes.push_back(static_cast<unsigned char>(value));
        }
        return bytes;
    }
    if (!isIpv6Address(text))
        return std::nullopt;
    // The groups before and after "::" (all of them when there is none), each as two bytes.
    const auto groupBytes = [](std::string_view groups) {
        std::vector<unsigned char> bytes;
        if (groups.empty())
            return bytes;
        for (std::string_view part : split(groups, ':')) {
            if (part.find('.') != std::string_view::npos) {
                // The result is dereferenced unchecked because isIpv6Address has already accepted
                // this part as IPv4, which also ends the recursion after one level.
                const auto tail = ipAddressBytes(part);
                bytes.insert(bytes.end(), tail->begin(), tail->end());
                continue;
            }
            unsigned value = 0;
            for (char c : part)
                value = value * 16 + hexValue(c);
            bytes.push_back(static_cast<unsigned char>(value >> 8));
            bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        }
        return bytes;
    };
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos)
        return groupBytes(text);
    std::vector<unsigned char> head = groupBytes(text.substr(0, gap));
    const std::vector<unsigned char> tail = groupBytes(text.substr(gap + 2));
    // Zeros fill the place of "::". For "fe80::1" head and tail hold two bytes each, so head grows
    // to 14 and the tail completes 16. With at most seven groups written out, the resize never
    // cuts head short.
    head.resize(16 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::optional<SiteRefusal> siteRefusal(const std::string& ip, const std::string& port, bool hostNames) {
    if (!isDigitsOnly(port))
        return SiteRefusal{Msg::InvalidPort, "Invalid port number: " + port + " The entry must be an integer value."};
    // Even with hostNames set, a text such as "10.1" is refused, because isHostName rejects a
    // numeric last label.
    if (!isIpAddress(ip) && !(hostNames && isHostName(ip)))
        return SiteRefusal{Msg::InvalidAddress, "The IP address is invalid or malformed:" + ip};
    return std::nullopt;
}

} // namespace hvdlk
