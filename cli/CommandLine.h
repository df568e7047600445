#pragma once

// The console's command line: its verbs and options, made from the commands' declarations, and its refusals. A
// refused word is never printed back, as it may be a password.

#include "cli/Console.h"
#include "cli/ConsoleRun.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hvdlk::cli {

// The variable that holds the recorder administrator's password.
inline constexpr const char* PASSWORD_VARIABLE = "HVDLK_PASSWORD";

// A command line that cannot be run as given, found after it was read (a secret that cannot be read, say).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options to run with, or, when the run ends with reading the command line (help, the version, a refusal whose
// result has been given), its exit code.
struct CommandLine {
    std::optional<Options> options;
    int exitCode = DONE;
};
CommandLine readCommandLine(const std::vector<std::string>& arguments, ConsoleIo& io, Platform& machine);

// A usage error: its line on standard error and, when a JSON result was asked for, that result too (a script that
// parses standard output gets an object whatever happened). Gives the exit code.
int usageError(const std::string& reason, const std::vector<std::string>& arguments, Options options, ConsoleIo& io,
               Platform& machine);

// The program's file version.
std::string versionText(const Platform& machine);

} // namespace hvdlk::cli
