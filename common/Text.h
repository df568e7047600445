#pragma once

// Small text helpers shared by the commands. Texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk {

// What every secret shown is replaced by.
inline constexpr const char* MASK = "********";

} // namespace hvdlk

namespace hvdlk::text {

bool contains(std::string_view haystack, std::string_view needle);
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
// Paths are shown to the user with Windows separators.
std::string withBackslashes(std::string path);
// Number of Unicode characters (code points) in a UTF-8 text.
std::size_t characterCount(std::string_view utf8);
// The text without white space (blank, tab, line ends, form feed, vertical tab) at either end.
std::string trim(std::string_view text);
// Words separated by runs of white space.
std::vector<std::string> words(std::string_view text);
// ASCII letters in lower case; every other byte as it is.
std::string asciiLower(std::string_view text);
// Equal but for the case of ASCII letters, as Windows compares the names of programs.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The last part of a path, after its last "\" or "/".
std::string fileName(const std::string& path);
// A folder joined with a name by "\", unless the folder already ends in a separator.
std::string joinPath(const std::string& folder, const std::string& name);

} // namespace hvdlk::text
