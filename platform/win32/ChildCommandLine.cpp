/*
 * Builds a child's command line by quoting each argument so that the child's run-time splits the
 * line back into the same pieces.
 */
#include "platform/win32/ChildCommandLine.h"

#include "platform/Platform.h"

namespace hvdlk::win32 {

std::string quoteArgument(const std::string& argument) {
    // An empty argument must not pass through bare: it would add only a blank, and the child would
    // receive one argument fewer.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one needs its own escape.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string buildCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    if (program.find('"') != std::string::npos)
        throw PlatformError("The program path contains a quote: " + program);
    std::string line = "\"" + program + "\"";
    for (const auto& argument : arguments) {
        line += ' ';
        line += quoteArgument(argument);
    }
    return line;
}

} // namespace hvdlk::win32
