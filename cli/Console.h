#pragma once

// The console companion: the window's commands from a command line, a script or a remote session, with the
// answers given up front, a line per message (or one JSON result) and an exit code.

#include <string>
#include <vector>

namespace hvdlk::cli {

// The exit codes scripts read.
enum Exit { DONE = 0, FAILED = 1, USAGE = 2, DECLINED = 3 };

// Runs the command line (the arguments after the program's name, as UTF-8) and gives the exit code. Needs a
// QCoreApplication: the forced collection reports through its event loop.
int runConsole(const std::vector<std::string>& arguments);

} // namespace hvdlk::cli
