#pragma once

// The command line of a child process, built so that the Microsoft C run-time of the child splits it
// back into exactly the given program path and arguments.

#include <string>
#include <vector>

namespace hvdlk::win32 {

// One argument in the form the run-time reads back unchanged: as it is when it has no blank, tab,
// line break or quote and is not empty; otherwise in quotes, with every quote escaped and every run of
// backslashes before a quote (or before the closing quote) doubled.
std::string quoteArgument(const std::string& argument);

// The program path, always in quotes (the run-time reads the first word without escapes, and a path
// holds no quote), then each argument quoted as above, separated by single blanks. Throws PlatformError
// for a program path that contains a quote.
std::string buildCommandLine(const std::string& program, const std::vector<std::string>& arguments);

} // namespace hvdlk::win32
