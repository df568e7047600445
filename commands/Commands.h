#pragma once

// Every command of the tool, described once: the window makes its menu and buttons from this list, the console
// its verbs and their options. A new command is its own file in the folder of what it works on, and one entry
// here.

#include "common/CommandContext.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::commands {

enum class Id {
    Configuration,
    PrepareStorageVolume,
    StorageTargetSize,
    RemoveAssignedDevices,
    ReduceMemoryUsage,
    Cleanup,
    Check,
    Restore,
};

// Where the window offers a command: in the menu of the Update button, or as a button of its own left or right of
// it; or not at all.
enum class Placement { Menu, LeftButton, RightButton, ConsoleOnly };

// What a command can do, as a set of named flags.
enum class Ability : unsigned {
    // It reaches the recorder: the address, port and administrator are needed.
    ReachesRecorder = 1u << 0,
    // It can be run for what it would do, changing nothing.
    HasDryRun = 1u << 1,
    // It only reads: its outcome is its findings (CheckItem), and it succeeds when every one is as the tool would
    // set it.
    OnlyReads = 1u << 2,
};
constexpr unsigned operator|(Ability a, Ability b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, Ability b) {
    return a | static_cast<unsigned>(b);
}

// How a parameter is given.
enum class ParameterKind {
    Text,   // a value after its option
    Folder, // a folder, after its option
    Secret, // never an option: from its environment variable, or a line of standard input with its "-stdin" flag
    Word,   // a value on its own after the verb (its option text names it in the help: "RUN")
    Flag,   // an option without a value; given, it answers its question with "yes"
};

// Something a command asks for, declared with the command: the window asks it as the question comes, the console
// takes it up front from the option (or, for a secret, the variable) declared here.
struct Parameter {
    Question question;
    // The question asked again for the same answer (the repeated password), if any.
    std::optional<Question> repeatedAs;
    ParameterKind kind;
    // "--role"; for a secret the name that is refused as an option ("--bridge-password"), whose "-stdin" form reads
    // it from standard input.
    const char* option;
    const char* help;
    // A secret's environment variable, and whose secret it is in messages ("the bridge user").
    const char* variable = nullptr;
    const char* whose = nullptr;
    // Without a terminal to ask on, the console cannot run the command without it.
    bool neededWithoutTerminal = false;
    // A value the help's example gives it (for a text or a word); none: the example leaves it out.
    const char* example = nullptr;
};

// When a command's result field is always there.
enum class Presence {
    Optional,
    // In the result of every run that succeeded.
    WhenSucceeded,
    // In the result of every run that was not refused for its command line (the findings of a check).
    UnlessUsageError,
};

// A field a command gives its result, declared with the command: the console's JSON result takes it from here, and
// the result's schema lists it so (a test keeps the two in step).
struct ResultField {
    const char* name;
    // Its type as the schema names it: "string", "integer", "boolean", "array", or two joined by "|".
    const char* type;
    const char* meaning;
    Presence presence;
    // Its value for what the run did; nothing leaves it out of the result.
    std::function<std::optional<nlohmann::ordered_json>(const Outcome&)> value;
};

struct Command {
    Id id;
    // The window's text and the object name of its button (for a command with a button of its own).
    const char* windowText;
    Placement placement;
    const char* buttonName;
    // The console's verb and its help text.
    const char* verb;
    const char* help;
    // Ability flags, or-ed.
    unsigned abilities;
    // What it asks for, in the order the console lists them.
    std::vector<Parameter> parameters;
    void (*run)(CommandContext&);
    // What it adds to the console's result, besides what every command's result holds.
    std::vector<ResultField> results = {};

    bool can(Ability ability) const { return (abilities & static_cast<unsigned>(ability)) != 0; }
    // The declared parameter that answers `question` (directly, or as its repetition); nothing when none does.
    const Parameter* parameterFor(Question question) const;
};

// In the order of the window's menu and buttons.
const std::vector<Command>& all();
const Command& command(Id id);

// What a dry run must know of the commands. Whether a run of a child program only reads (nssm "get", fsutil's
// "volume diskfree"): only such runs go ahead, every other is held back.
bool childRunOnlyReads(const std::string& program, const std::vector<std::string>& arguments);
// A held-back run that would set a service's start parameters: the service and the parameters with their secrets
// masked; nothing for any other run.
struct StartParametersChange {
    std::string service;
    std::string parameters;
};
std::optional<StartParametersChange> startParametersSetBy(const std::string& program,
                                                          const std::vector<std::string>& arguments);
// A changed file's bytes as they may be shown: every bridge password masked.
std::string fileAsShown(const std::string& bytes);

// The background jobs of one run (the forced collection) and the thread pool they run on, for a front end that
// waits for them before it gives its result: the console. The window keeps its own pool for its lifetime.
class ConsoleJobs {
public:
    // Cancelling `stop` ends every request and collection of the run.
    explicit ConsoleJobs(CancelToken stop = CancelToken());
    ~ConsoleJobs(); // cancels what still runs
    ConsoleJobs(const ConsoleJobs&) = delete;
    ConsoleJobs& operator=(const ConsoleJobs&) = delete;

    // The `Session` the run is given: its collections are started on this pool.
    std::shared_ptr<Session> session() const { return session_; }
    // Serves this thread's events until every background job of the run has reported its outcome.
    void waitForBackgroundJobs();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::shared_ptr<Session> session_;
};

} // namespace hvdlk::commands
