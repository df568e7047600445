#pragma once

// The console companion: the window's commands from a command line, a script or a remote login, with the
// answers given up front, a line per message (or one JSON result) and an exit code.

#include "common/Alarm.h"
#include "platform/Platform.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {

// The exit codes scripts read. CHECK_DIFFERS: check found something that is not as the tool would set it.
enum Exit { DONE = 0, FAILED = 1, USAGE = 2, DECLINED = 3, CHECK_DIFFERS = 4 };

// The version of the JSON result's form (docs/console-result.schema.json); it grows when a field changes meaning
// or goes, not when one is added.
inline constexpr int RESULT_SCHEMA_VERSION = 1;

// Where the console reads and writes: the process's own streams and environment, or a test's.
class ConsoleIo {
public:
    virtual ~ConsoleIo() = default;
    virtual std::ostream& out() = 0;
    virtual std::ostream& err() = 0;
    // A person types at the input.
    virtual bool terminal() = 0;
    // One line of input without its line end, `prompt` shown first, not echoed when hidden; nothing at its end.
    virtual std::optional<std::string> readLine(bool hidden, const std::string& prompt) = 0;
    // An environment variable's value, taken out of the environment (a secret's).
    virtual std::optional<std::string> takeVariable(const char* name) = 0;
    // An alarm on the process's clock, for a run's time limit.
    virtual std::unique_ptr<Alarm> alarm() { return std::make_unique<ThreadAlarm>(); }
    // Ends the process at once with `code`, its streams flushed: a run given up while a thread of it is still busy.
    virtual void endProcess(int code);
};

// The process's standard streams, console and environment (cli/Terminal.h).
class ProcessIo : public ConsoleIo {
public:
    std::ostream& out() override;
    std::ostream& err() override;
    bool terminal() override;
    std::optional<std::string> readLine(bool hidden, const std::string& prompt) override;
    std::optional<std::string> takeVariable(const char* name) override;
};

// Runs the command line (the arguments after the program's name, as UTF-8) and gives the exit code. The commands
// work on `machine`, or on this computer when none is given. Needs a QCoreApplication: the forced collection
// reports through its event loop.
int runConsole(const std::vector<std::string>& arguments, ConsoleIo& io, Platform* machine = nullptr);

} // namespace hvdlk::cli
