#include "cli/Terminal.h"

#include <iostream>
#include <utility>

// What both systems share; each system's own part is in posix/Terminal.cpp and win32/Terminal.cpp.

namespace hvdlk::cli {

std::optional<std::string> readStreamLine() {
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Some writers start UTF-8 text with a byte order mark (PowerShell's UTF-8 encoding, Notepad).
    static bool first = true;
    if (std::exchange(first, false) && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3);
    return line;
}

} // namespace hvdlk::cli
