/*
 * Works on plain bytes with no locale and no shared state. Separators, white space and letter case
 * are matched as ASCII bytes, which never occur inside a multi-byte UTF-8 character, so such
 * characters come through whole.
 */
#include "common/Text.h"

namespace hvdlk::text {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position and the loop below would not end.
    if (from.empty())
        return text;
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string withBackslashes(std::string path) {
    return replaceAll(std::move(path), "/", "\\");
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string fileName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    // A path that ends in a separator gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: C3 A9 counts as one.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string trim(std::string_view text) {
    const char* const space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

std::vector<std::string> words(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        // White space at the end leaves start equal to i, which must not add an empty word.
        if (i > start)
            result.emplace_back(text.substr(start, i - start));
    }
    return result;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

} // namespace hvdlk::text
