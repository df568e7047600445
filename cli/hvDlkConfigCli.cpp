// Entry point of hvDlkConfigCli: the window's commands from a command line, a script or a remote session, with
// the answers given up front, a line per message (or one JSON result) and an exit code.

#include "bridge/CleanupCommand.h"
#include "bridge/ConfigurationCommand.h"
#include "cli/Check.h"
#include "cli/ConsoleFeedback.h"
#include "cli/Terminal.h"
#include "cli/UnifiedDiff.h"
#include "common/CommandContext.h"
#include "common/Text.h"
#include "common/VersionText.h"
#include "memory/MemoryCommands.h"
#include "platform/DryRunPlatform.h"
#include "storage/GarbageCollectWorker.h"
#include "storage/StorageCommands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {
namespace {

enum Exit { DONE = 0, FAILED = 1, USAGE = 2, DECLINED = 3 };

constexpr const char* PASSWORD_VARIABLE = "HVDLK_PASSWORD";
constexpr const char* BRIDGE_PASSWORD_VARIABLE = "HVDLK_BRIDGE_PASSWORD";

struct Options {
    std::string verb;
    std::string address;
    std::string port = "443";
    std::string user;
    bool passwordStdin = false;
    bool bridgePasswordStdin = false;
    bool yes = false;
    bool json = false;
    bool dryRun = false;
    std::optional<std::string> daskelFolder;
    std::optional<std::string> loggerFolder;
    std::optional<std::string> role;
    std::optional<std::string> bridgeUser;
    std::vector<std::string> passwordGiven; // only to refuse it
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VerbInfo {
    const char* name;
    const char* description;
    bool recorder;
    bool dryRun;
    bool folders;
    // The command the verb runs; none for check, which reads only.
    void (*run)(CommandContext&);
};

void configure(CommandContext& ctx) {
    // The window keeps the bridge user for a later update; one run of the console has no later.
    std::string bridgeUser;
    std::string bridgePassword;
    bridge::updateAll(ctx, bridge::BridgeUser{bridgeUser, bridgePassword});
}

void prepareStorageVolume(CommandContext& ctx) {
    QThreadPool pool;
    storage::GarbageCollectJobs jobs(pool);
    storage::garbageCollect(ctx, jobs);
    // Its outcome is queued to this thread.
    while (jobs.runningCount() != 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Every verb; a new command is its own file and a line here (and one in the window's table).
constexpr VerbInfo VERBS[] = {
    {"configure", "Create the bridge role and user on the recorder and write them into Daskel's configuration", true,
     true, true, configure},
    {"cleanup", "Take the bridge settings and logger entries out of Daskel's files", false, true, true,
     bridge::cleanup},
    {"prepare-storage-volume", "Ask the recorder for a forced garbage collection and wait for it", true, false, false,
     prepareStorageVolume},
    {"storage-target-size",
     "Remove the recording based rule responses on the recorder and set each data volume's target size", true, true,
     false, storage::updateStorageSpaceAndStorageTargetSize},
    {"remove-assigned-devices", "Clear the local recorder's device assignments (ProServer)", true, false, false,
     storage::removeRecorderAssignments},
    {"reduce-memory", "Set the recorder service's memory limit and restart it", false, true, false,
     memory::tryUpdatingMemUsage},
    {"check", "Read-only: is everything as the tool would set it?", true, false, true, nullptr},
};

std::string versionText() {
    NativePlatform native;
    return fileVersionText(native.platform().executable,
                           QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString());
}

// A password from its variable, or from the next line of standard input when asked to.
std::string secret(bool fromInput, const char* variable, const std::string& inputOption) {
    if (fromInput) {
        std::optional<std::string> line = readInputLine(inputIsTerminal());
        if (!line)
            throw UsageError(inputOption + " was given but standard input ended before the password");
        return *line;
    }
    if (const char* value = std::getenv(variable))
        return value;
    throw UsageError(std::string("no password: set ") + variable + " or give it on standard input with " + inputOption);
}

// The value of every HvPasswords item masked, in a Daskel file shown to the user.
std::string withPasswordsMasked(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        const std::size_t item = line.find("HvPasswords");
        const std::size_t value = item == std::string::npos ? item : line.find("value=\"", item);
        const std::size_t close = value == std::string::npos ? value : line.find('"', value + 7);
        if (close != std::string::npos)
            line.replace(value + 7, close - value - 7, MASK);
        out += line;
        start = end;
    }
    return out;
}

// Start parameters with the value of every option that names a password masked.
std::string withParameterSecretsMasked(const std::string& parameters) {
    std::string out;
    std::size_t start = 0;
    while (start <= parameters.size()) {
        std::size_t end = parameters.find(' ', start);
        if (end == std::string::npos)
            end = parameters.size();
        std::string word = parameters.substr(start, end - start);
        std::string lower = word;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos && lower.substr(0, equals).find("pass") != std::string::npos)
            word = word.substr(0, equals + 1) + MASK;
        out += (start == 0 ? "" : " ") + word;
        start = end + 1;
    }
    return out;
}

// Only nssm's "get" of the programs the commands start may run in a dry run; the volume tool only reads.
bool readOnlyRun(const std::string& program, const std::vector<std::string>& arguments) {
    if (text::fileName(program) == "nssm.exe")
        return !arguments.empty() && arguments.front() == "get";
    return true;
}

// The machine's child programs with their output kept off the console: standard output belongs to the
// messages and the JSON result.
class QuietChildPrograms : public ChildPrograms {
public:
    explicit QuietChildPrograms(ChildPrograms& machine) : machine_(machine) {}
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                    bool captureOutput) override {
        ChildResult result = machine_.run(program, arguments, true);
        if (!captureOutput)
            result.output.clear();
        return result;
    }

private:
    ChildPrograms& machine_;
};

int exitCodeOf(const ConsoleFeedback& feedback) {
    if (feedback.declined())
        return DECLINED;
    return feedback.completed() ? DONE : FAILED;
}

int run(const Options& options) {
    const VerbInfo& verb = *std::find_if(std::begin(VERBS), std::end(VERBS),
                                         [&](const VerbInfo& info) { return options.verb == info.name; });
    const bool terminal = inputIsTerminal();
    SiteInfo site{options.address, options.port, options.user, {}};
    Answers answers;
    answers.yes = options.yes;
    answers.daskelFolder = options.daskelFolder;
    answers.loggerFolder = options.loggerFolder;
    answers.role = options.role;
    answers.bridgeUser = options.bridgeUser;
    if (verb.recorder)
        site.password = secret(options.passwordStdin, PASSWORD_VARIABLE, "--password-stdin");
    if (options.verb == "configure") {
        if (options.bridgePasswordStdin || std::getenv(BRIDGE_PASSWORD_VARIABLE))
            answers.bridgePassword =
                secret(options.bridgePasswordStdin, BRIDGE_PASSWORD_VARIABLE, "--bridge-password-stdin");
        if (!terminal && (!answers.role || !answers.bridgeUser || !answers.bridgePassword))
            throw UsageError("configure without a terminal needs --role, --bridge-user and the bridge user's "
                             "password (" +
                             std::string(BRIDGE_PASSWORD_VARIABLE) + " or --bridge-password-stdin)");
    }

    ConsoleFeedback feedback(answers, options.json, terminal,
                             {site.password, answers.bridgePassword.value_or(std::string())});
    NativePlatform native;
    Platform& nativePlatform = native.platform();
    QuietChildPrograms quiet(nativePlatform.programs);
    Platform machine{nativePlatform.files,  nativePlatform.processes,  nativePlatform.services, quiet,
                     nativePlatform.system, nativePlatform.executable, nativePlatform.text};
    std::optional<DryRunPlatform> dry;
    if (options.dryRun)
        dry.emplace(machine, readOnlyRun);
    CommandContext ctx{feedback, dry ? dry->platform() : machine, site};
    ctx.changeRecorder = !options.dryRun;
    // The commands speak in the window's words ("updated"); the reader of a dry run must not take them for done.
    if (dry && !options.json)
        std::cout << "info: Dry run: nothing is changed, the recorder is only read; the messages below say what "
                     "the command would do."
                  << std::endl;

    nlohmann::ordered_json result;
    result["verb"] = options.verb;
    int code = FAILED;
    if (options.verb == "check") {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        code = DONE;
        for (const CheckItem& item :
             checkSite(feedback, ctx.platform, site, options.daskelFolder, options.loggerFolder)) {
            if (item.state != "ok")
                code = FAILED;
            const std::string detail = feedback.masked(item.detail);
            if (!options.json)
                std::cout << item.state << ": " << item.item << ": " << detail << std::endl;
            items.push_back({{"item", item.item}, {"state", item.state}, {"detail", detail}});
        }
        result["items"] = items;
    } else {
        for (const VerbInfo& info : VERBS)
            if (options.verb == info.name && info.run)
                info.run(ctx);
        code = exitCodeOf(feedback);
    }

    nlohmann::ordered_json diffs = nlohmann::ordered_json::array();
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    if (dry) {
        for (const RecordingFileSystem::Change& change : dry->files().changes()) {
            const std::string diff =
                feedback.masked(unifiedDiff(withPasswordsMasked(change.before), withPasswordsMasked(change.after),
                                            text::withBackslashes(change.path)));
            diffs.push_back({{"file", text::withBackslashes(change.path)}, {"diff", diff}});
            if (!options.json)
                std::cout << diff;
        }
        for (const GuardedChildPrograms::HeldRun& held : dry->programs().held()) {
            if (held.arguments.size() >= 4 && held.arguments[0] == "set") {
                const std::string shown = feedback.masked(withParameterSecretsMasked(held.arguments[3]));
                parameters.push_back({{"service", held.arguments[1]}, {"parameters", shown}});
                if (!options.json)
                    std::cout << "Start parameters that would be set for " << held.arguments[1] << ": " << shown
                              << std::endl;
            }
        }
    }

    if (!options.json)
        return code;
    result["ok"] = code == DONE;
    result["exitCode"] = code;
    result["dryRun"] = options.dryRun;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const Message& message : feedback.messages())
        messages.push_back({{"kind", message.kind}, {"title", message.title}, {"text", message.text}});
    result["messages"] = messages;
    result["filesChanged"] = feedback.filesChanged();
    if (feedback.bridgeUser()) {
        result["role"] = feedback.bridgeUser()->first;
        result["user"] = feedback.bridgeUser()->second;
    }
    if (feedback.memoryLimit()) {
        result["service"] = feedback.memoryLimit()->first;
        result["memoryLimitMiB"] = feedback.memoryLimit()->second;
    }
    if (options.verb == "storage-target-size" || !feedback.targetSizes().empty()) {
        nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
        for (const VolumeTarget& volume : feedback.targetSizes())
            volumes.push_back({{"file", volume.file}, {"targetSize", volume.bytes}});
        result["volumes"] = volumes;
    }
    if (dry) {
        result["diffs"] = diffs;
        result["startParameters"] = parameters;
    }
    std::cout << result.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return code;
}

int parseAndRun(const std::vector<std::string>& arguments) {
    CLI::App app{"Runs the commands of the HV to DLK Bridge Configuration Tool without its window.\n"
                 "Passwords: " +
                     std::string(PASSWORD_VARIABLE) + " or --password-stdin; for configure also " +
                     BRIDGE_PASSWORD_VARIABLE +
                     " or --bridge-password-stdin.\n"
                     "Exit codes: 0 done, 1 failed (check: something differs), 2 usage error, 3 declined.",
                 "hvDlkConfigCli"};
    bool version = false;
    app.add_flag("--version", version, "Print the version and exit");
    app.require_subcommand(0, 1);
    Options options;
    for (const VerbInfo& info : VERBS) {
        CLI::App* verb = app.add_subcommand(info.name, info.description);
        verb->callback([&options, &info] { options.verb = info.name; });
        if (info.recorder) {
            verb->add_option("--address", options.address, "The recorder's IP address")->required();
            verb->add_option("--port", options.port, "The recorder's HTTPS port")->capture_default_str();
            verb->add_option("--user", options.user, "The recorder's administrator")->required();
            verb->add_flag("--password-stdin", options.passwordStdin,
                           "Read the administrator's password from the first line of standard input");
        }
        verb->add_option("--password", options.passwordGiven)->expected(0, 1)->group("");
        if (std::string(info.name) != "check")
            verb->add_flag("--yes", options.yes, "Answer every confirmation with yes");
        verb->add_flag("--json", options.json, "Print one JSON object at the end instead of lines");
        if (info.dryRun)
            verb->add_flag("--dry-run", options.dryRun,
                           "Change nothing: read the recorder only and show what would change");
        if (info.folders) {
            verb->add_option("--daskel-folder", options.daskelFolder,
                             "The folder of VmsDaemonConfig.cfg, when it is not found");
            verb->add_option("--logger-folder", options.loggerFolder,
                             "The folder of DaemonLogger.xml, when it is not found");
        }
        if (std::string(info.name) == "configure") {
            verb->add_option("--role", options.role, "The bridge role to create");
            verb->add_option("--bridge-user", options.bridgeUser, "The bridge user to create");
            verb->add_flag("--bridge-password-stdin", options.bridgePasswordStdin,
                           "Read the bridge user's password from the next line of standard input");
            verb->add_option("--bridge-password", options.passwordGiven)->expected(0, 1)->group("");
        }
    }

    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return USAGE;
    }
    if (version) {
        std::cout << "hvDlkConfigCli " << versionText() << std::endl;
        return DONE;
    }
    if (options.verb.empty()) {
        std::cerr << app.help() << std::endl;
        return USAGE;
    }
    if (!app.get_subcommand(options.verb)->get_option("--password")->empty() ||
        (options.verb == "configure" && !app.get_subcommand(options.verb)->get_option("--bridge-password")->empty())) {
        std::cerr << "A password is never taken as an option: give the administrator's in " << PASSWORD_VARIABLE
                  << " or on standard input with --password-stdin"
                  << (options.verb == "configure" ? std::string(", the bridge user's in ") + BRIDGE_PASSWORD_VARIABLE +
                                                        " or with --bridge-password-stdin"
                                                  : std::string())
                  << "." << std::endl;
        return USAGE;
    }
    try {
        return run(options);
    } catch (const UsageError& error) {
        std::cerr << "Usage error: " << error.what() << std::endl;
        return USAGE;
    }
}

} // namespace
} // namespace hvdlk::cli

int main(int argc, char* argv[]) {
    // Qt Core only: the collection's outcome comes through its event loop, and the arguments and the program's
    // own path come whole and in Unicode from it.
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList given = QCoreApplication::arguments();
    for (int i = 1; i < given.size(); ++i)
        arguments.push_back(given[i].toStdString());
    return hvdlk::cli::parseAndRun(arguments);
}
