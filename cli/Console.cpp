#include "cli/Console.h"

#include "bridge/CleanupCommand.h"
#include "bridge/ConfigDocument.h"
#include "bridge/ConfigurationCommand.h"
#include "cli/Check.h"
#include "cli/ConsoleFeedback.h"
#include "cli/Terminal.h"
#include "cli/UnifiedDiff.h"
#include "common/CommandContext.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "common/VersionText.h"
#include "memory/MemoryCommands.h"
#include "memory/reduceMemUsageUtil.h"
#include "platform/DryRunPlatform.h"
#include "storage/GarbageCollectWorker.h"
#include "storage/StorageCommands.h"
#include "storage/adjustStorageTargetSize.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {
namespace {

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

// A password from its variable, or from the next line of standard input when asked to; UTF-8 text either way,
// so that what reaches the recorder and Daskel's file is what was typed.
std::string secret(bool fromInput, std::optional<std::string> value, const char* variable,
                   const std::string& inputOption, const char* whose) {
    if (fromInput) {
        const bool terminal = inputIsTerminal();
        value = readInputLine(terminal, terminal ? "Password of " + std::string(whose) + ": " : std::string());
        if (!value)
            throw UsageError(inputOption + " was given but standard input ended before the password");
    } else {
        if (!value)
            throw UsageError(std::string("no password: set ") + variable + " or give it on standard input with " +
                             inputOption);
    }
    if (!utf8::isValid(*value))
        throw UsageError(std::string("the password of ") + whose + " is not UTF-8 text" +
                         (fromInput ? " (standard input must be UTF-8)" : ""));
    return *value;
}

// Only runs known to only read may go ahead in a dry run; every other run is held back.
bool readOnlyRun(const std::string& program, const std::vector<std::string>& arguments) {
    return memory::readsOnly(program, arguments) || storage::readsOnly(program, arguments);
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

// Runs the verb, and in a dry run shows what would change: each file as a diff with its passwords masked, and
// the start parameters that would be set. The exit code.
int runVerb(const Options& options, const VerbInfo& verb, ConsoleFeedback& feedback, CommandContext& ctx,
            DryRunPlatform* dry, nlohmann::ordered_json& result, nlohmann::ordered_json& diffs,
            nlohmann::ordered_json& parameters) {
    int code = DONE;
    if (!verb.run) {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const CheckItem& item :
             checkSite(feedback, ctx.platform, ctx.site, options.daskelFolder, options.loggerFolder)) {
            if (item.state != "ok")
                code = FAILED;
            if (!options.json)
                std::cout << item.state << ": " << item.item << ": " << item.detail << std::endl;
            items.push_back({{"item", item.item}, {"state", item.state}, {"detail", item.detail}});
        }
        result["items"] = items;
    } else {
        verb.run(ctx);
        code = exitCodeOf(feedback);
    }
    if (!dry)
        return code;
    for (const RecordingFileSystem::Change& change : dry->files().changes()) {
        const std::string path = text::withBackslashes(change.path);
        const std::string diff =
            unifiedDiff(withBridgePasswordsMasked(change.before), withBridgePasswordsMasked(change.after), path);
        diffs.push_back({{"file", path}, {"diff", diff}});
        if (!options.json)
            std::cout << diff;
    }
    for (const GuardedChildPrograms::HeldRun& held : dry->programs().held()) {
        if (const auto change = memory::parameterChangeOf(held.program, held.arguments)) {
            parameters.push_back({{"service", change->serviceName}, {"parameters", change->parameters}});
            if (!options.json)
                std::cout << "Start parameters that would be set for " << change->serviceName << ": "
                          << change->parameters << std::endl;
        }
    }
    return code;
}

// The verb on this machine, or on a machine that only records what it would change.
int runOnMachine(const Options& options, const VerbInfo& verb, ConsoleFeedback& feedback, const SiteInfo& site,
                 nlohmann::ordered_json& result, nlohmann::ordered_json& diffs, nlohmann::ordered_json& parameters) {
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
    return runVerb(options, verb, feedback, ctx, dry ? &*dry : nullptr, result, diffs, parameters);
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
    // Both leave the environment whatever the verb: no program the command starts may inherit them.
    std::optional<std::string> adminVariable = takeEnvironmentVariable(PASSWORD_VARIABLE);
    std::optional<std::string> bridgeVariable = takeEnvironmentVariable(BRIDGE_PASSWORD_VARIABLE);
    if (verb.recorder)
        site.password = secret(options.passwordStdin, std::move(adminVariable), PASSWORD_VARIABLE, "--password-stdin",
                               "the recorder's administrator");
    if (options.verb == "configure") {
        if (options.bridgePasswordStdin || bridgeVariable)
            answers.bridgePassword = secret(options.bridgePasswordStdin, std::move(bridgeVariable),
                                            BRIDGE_PASSWORD_VARIABLE, "--bridge-password-stdin", "the bridge user");
        if (!terminal && (!answers.role || !answers.bridgeUser || !answers.bridgePassword))
            throw UsageError("configure without a terminal needs --role, --bridge-user and the bridge user's "
                             "password (" +
                             std::string(BRIDGE_PASSWORD_VARIABLE) + " or --bridge-password-stdin)");
    }

    ConsoleFeedback feedback(answers, options.json, terminal);
    nlohmann::ordered_json result;
    result["verb"] = options.verb;
    int code = FAILED;
    nlohmann::ordered_json diffs = nlohmann::ordered_json::array();
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    // Whatever fails unexpectedly (the machine's facilities, memory, a fault of the tool) is a failure like any
    // other: exit 1 with its message, and the JSON result a script waits for.
    try {
        code = runOnMachine(options, verb, feedback, site, result, diffs, parameters);
    } catch (const std::exception& error) {
        feedback.showError(std::string("An unexpected error occurred: ") + error.what());
        code = FAILED;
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
    // A dry run changed nothing; what it would change has a name of its own, so that no script takes it for
    // done.
    result["filesChanged"] = options.dryRun ? std::vector<std::string>() : feedback.filesChanged();
    if (options.dryRun)
        result["filesThatWouldChange"] = feedback.filesChanged();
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
    if (options.dryRun) {
        result["diffs"] = diffs;
        result["startParameters"] = parameters;
    }
    std::cout << result.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    return code;
}

// The name of an option as typed ("--pasword" of "--pasword=x").
std::string optionName(const std::string& word) {
    return word.substr(0, word.find('='));
}

// Why the words that are no option were refused: those of `verb`, or with none those before the verb (when
// `verbGiven`) or in place of one. Options are named; any other word, and any value written after "=", is only
// counted: a password typed in the wrong place must not be printed back.
std::string extrasRefusal(const std::vector<std::string>& extras, const std::string& verb, bool verbGiven) {
    std::string options;
    std::size_t values = 0;
    for (const std::string& word : extras) {
        if (word.size() > 1 && word[0] == '-')
            options += (options.empty() ? "" : ", ") + optionName(word);
        else
            ++values;
    }
    std::string text;
    if (!options.empty())
        text = (verb.empty() ? std::string("unknown option before the verb: ") : "not an option of " + verb + ": ") +
               options;
    if (values == 0)
        return text;
    if (!text.empty())
        text += "; ";
    text += std::to_string(values) + (values == 1 ? " word" : " words") +
            (!verb.empty() ? " that " + std::string(values == 1 ? "is" : "are") + " not taken"
             : verbGiven   ? " before the verb"
                           : " that " + std::string(values == 1 ? "is" : "are") + " not a verb") +
            " (not repeated here, as it may be a secret)";
    if (verb.empty() && !verbGiven) {
        text += "; the verbs:";
        for (const VerbInfo& info : VERBS)
            text += std::string(" ") + info.name;
    }
    return text;
}

// The parser's reason, without the value that it may quote: errors about a value name its option instead.
std::string withoutValues(const CLI::ParseError& error, const CLI::App& app) {
    const std::string kind = error.get_name();
    // These say which option or how many values, never what was given.
    if (kind == "RequiredError" || kind == "ArgumentMismatch" || kind == "OptionNotFound" || kind == "ExcludesError" ||
        kind == "RequiresError")
        return error.what();
    const std::string said = error.what();
    std::string named;
    std::vector<const CLI::App*> scopes{&app};
    for (const CLI::App* verb : app.get_subcommands())
        scopes.push_back(verb);
    for (const CLI::App* scope : scopes) {
        for (const CLI::Option* option : scope->get_options())
            for (const std::string& name : option->get_lnames())
                if (said.find("--" + name) != std::string::npos && name.size() + 2 > named.size())
                    named = "--" + name;
    }
    if (named.empty())
        return "a value given on the command line is not valid (not repeated here, as it may be a secret)";
    return "the value given with " + named + " is not taken (not repeated here, as it may be a secret)";
}

} // namespace

int runConsole(const std::vector<std::string>& arguments) {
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

    // Words the parser does not know are gathered rather than quoted back in its error: refused below without
    // their text.
    app.allow_extras();
    for (CLI::App* verb : app.get_subcommands({}))
        verb->allow_extras();
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "Usage error: " << withoutValues(e, app) << "\nRun with --help for more information." << std::endl;
        return USAGE;
    }
    std::string refused = extrasRefusal(app.remaining(false), {}, !options.verb.empty());
    if (!options.verb.empty()) {
        const std::string ofVerb = extrasRefusal(app.get_subcommand(options.verb)->remaining(), options.verb, true);
        refused += (refused.empty() || ofVerb.empty() ? "" : "; ") + ofVerb;
    }
    if (!refused.empty()) {
        std::cerr << "Usage error: " << refused << ".\nRun with --help for more information." << std::endl;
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

} // namespace hvdlk::cli
