#include "cli/Console.h"

#include "bridge/ConfigDocument.h"
#include "cli/ConsoleFeedback.h"
#include "cli/Terminal.h"
#include "cli/UnifiedDiff.h"
#include "commands/Commands.h"
#include "common/CommandContext.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "common/VersionText.h"
#include "memory/reduceMemUsageUtil.h"
#include "platform/DryRunPlatform.h"
#include "storage/GarbageCollectWorker.h"
#include "storage/adjustStorageTargetSize.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hvdlk::cli {
namespace {

constexpr const char* PASSWORD_VARIABLE = "HVDLK_PASSWORD";
constexpr const char* BRIDGE_PASSWORD_VARIABLE = "HVDLK_BRIDGE_PASSWORD";

using Json = nlohmann::ordered_json;

struct Options {
    const commands::Command* command = nullptr;
    std::string address;
    std::string port = "443";
    std::string user;
    bool passwordStdin = false;
    bool bridgePasswordStdin = false;
    bool yes = false;
    bool json = false;
    std::optional<std::string> jsonFile;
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

std::string versionText(const Platform& machine) {
    return fileVersionText(machine.executable,
                           QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString());
}

// A password from its variable, or from the next line of input when asked to; UTF-8 text either way, so that what
// reaches the recorder and Daskel's file is what was typed.
std::string secret(ConsoleIo& io, bool fromInput, std::optional<std::string> value, const char* variable,
                   const std::string& inputOption, const char* whose) {
    if (fromInput) {
        const bool terminal = io.terminal();
        value = io.readLine(terminal, terminal ? "Password of " + std::string(whose) + ": " : std::string());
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

// What a run gives its caller: the outcome, the messages, and in a dry run what it held back.
struct Run {
    Outcome outcome;
    std::vector<Json> startParameters; // the nssm runs a dry run held back that would set them
    int exitCode = FAILED;
};

int exitCodeOf(const commands::Command& command, const ConsoleFeedback& feedback, const Outcome& outcome) {
    if (feedback.declined())
        return DECLINED;
    if (command.onlyReads) {
        const auto any = [&](const char* state) {
            return std::any_of(outcome.checks.begin(), outcome.checks.end(),
                               [&](const CheckItem& item) { return item.state == state; });
        };
        return !outcome.completed || any("failed") ? FAILED : any("differs") ? CHECK_DIFFERS : DONE;
    }
    return outcome.completed ? DONE : FAILED;
}

// Runs the command on the machine, or on a machine that only records what it would change.
void runOnMachine(const Options& options, ConsoleFeedback& feedback, Platform& machinePlatform, const SiteInfo& site,
                  Run& run) {
    const commands::Command& command = *options.command;
    QuietChildPrograms quiet(machinePlatform.programs);
    Platform machine{machinePlatform.files,  machinePlatform.processes,  machinePlatform.services, quiet,
                     machinePlatform.system, machinePlatform.executable, machinePlatform.text};
    std::optional<DryRunPlatform> dry;
    if (options.dryRun)
        dry.emplace(machine, readOnlyRun);
    // The commands speak in the window's words ("updated"); the reader of a dry run must not take them for done.
    if (dry)
        feedback.say(Msg::DryRun, "Dry run: nothing is changed, the recorder is only read; the messages below say "
                                  "what the command would do.");

    QThreadPool pool;
    storage::GarbageCollectJobs collections(pool);
    CommandContext ctx(feedback, dry ? dry->platform() : machine, site);
    ctx.changeRecorder = !options.dryRun;
    ctx.convergent = true;
    ctx.session->collections = &collections;
    try {
        command.run(ctx);
    } catch (const std::exception& error) {
        // A failure the command did not expect still leaves what it changed until then in the result.
        feedback.showError(Msg::Unexpected, std::string("An unexpected error occurred: ") + error.what());
        ctx.outcome->completed = false;
    }
    // A collection's outcome is queued to this thread: its event loop runs until the last has been shown. (Single
    // calls of processEvents would not do: on Windows one may wait although queued events are left.)
    if (collections.runningCount() != 0) {
        QEventLoop loop;
        QObject::connect(&collections, &storage::GarbageCollectJobs::allEnded, &loop, &QEventLoop::quit);
        loop.exec();
    }

    run.outcome = *ctx.outcome;
    if (dry)
        for (const GuardedChildPrograms::HeldRun& held : dry->programs().held())
            if (const auto change = memory::parameterChangeOf(held.program, held.arguments))
                run.startParameters.push_back({{"service", change->serviceName}, {"parameters", change->parameters}});
    run.exitCode = exitCodeOf(command, feedback, run.outcome);
}

std::string diffOf(const FileChange& change) {
    return unifiedDiff(withBridgePasswordsMasked(change.before), withBridgePasswordsMasked(change.after), change.path);
}

// The result in the console's JSON form (docs/console-result.schema.json).
Json resultJson(const Options& options, const std::string& toolVersion, const std::string& computer,
                const std::vector<Message>& messages, const Run& run) {
    const Outcome& outcome = run.outcome;
    Json result;
    result["schemaVersion"] = RESULT_SCHEMA_VERSION;
    result["toolVersion"] = toolVersion;
    result["computer"] = computer;
    result["verb"] = options.command ? Json(options.command->verb) : Json(nullptr);
    result["ok"] = run.exitCode == DONE;
    result["exitCode"] = run.exitCode;
    result["changed"] = outcome.changed();
    result["dryRun"] = options.dryRun;
    Json shown = Json::array();
    for (const Message& message : messages)
        shown.push_back(
            {{"code", message.code}, {"kind", message.kind}, {"title", message.title}, {"text", message.text}});
    result["messages"] = shown;
    std::vector<std::string> files;
    for (const FileChange& change : outcome.files)
        files.push_back(change.path);
    // A dry run changed nothing; what it would change has a name of its own, so that no script takes it for done.
    result["filesChanged"] = options.dryRun ? std::vector<std::string>() : files;
    if (options.dryRun)
        result["filesThatWouldChange"] = files;
    Json requests = Json::array();
    for (const RecorderRequest& request : outcome.recorderRequests)
        requests.push_back({{"method", request.method}, {"what", request.what}});
    // Only what was sent; a dry run's requests would have been, and are listed apart, as its files are.
    result["recorderRequests"] = options.dryRun ? Json::array() : requests;
    if (options.dryRun)
        result["recorderRequestsThatWouldBeSent"] = requests;
    if (const auto& account = outcome.bridgeAccount) {
        if (account->role)
            result["role"] = *account->role;
        if (!account->user.empty())
            result["user"] = account->user;
        if (account->previousUser)
            result["previousUser"] = *account->previousUser;
        result["userCreated"] = account->created;
    }
    if (const auto& limit = outcome.memoryLimit) {
        result["service"] = limit->service;
        result["memoryLimitMiB"] = limit->limitMib;
        result["previousMemoryLimitMiB"] = limit->previousMib ? Json(*limit->previousMib) : Json(nullptr);
        result["memoryLimitSet"] = limit->set;
        result["serviceRestarted"] = limit->restarted;
    }
    if (outcome.volumes) {
        Json volumes = Json::array();
        for (const VolumeTarget& volume : *outcome.volumes)
            volumes.push_back({{"file", volume.file}, {"targetSize", volume.targetSize}});
        result["volumes"] = volumes;
    }
    if (options.command && options.command->onlyReads) {
        Json items = Json::array();
        for (const CheckItem& item : outcome.checks) {
            Json finding = {{"id", item.id},
                            {"target", item.target},
                            {"state", item.state},
                            {"detail", item.detail},
                            {"item", item.item}};
            if (item.code)
                finding["code"] = messageCode(*item.code).code;
            items.push_back(std::move(finding));
        }
        result["items"] = items;
    }
    if (options.dryRun) {
        Json diffs = Json::array();
        for (const FileChange& change : outcome.files) {
            Json diff = {{"file", change.path}, {"diff", diffOf(change)}};
            if (const std::vector<std::string> besides = differencesBesideLines(change.before, change.after);
                !besides.empty())
                diff["differences"] = besides;
            diffs.push_back(std::move(diff));
        }
        result["diffs"] = diffs;
        result["startParameters"] = run.startParameters;
    }
    return result;
}

// The result's lines after the messages: a check's findings, a dry run's diffs and start parameters, and whether
// anything changed.
void printResult(std::ostream& out, const Options& options, const Run& run) {
    const Outcome& outcome = run.outcome;
    for (const CheckItem& item : outcome.checks)
        out << item.state << ": " << item.item << ": " << item.detail << std::endl;
    if (options.dryRun) {
        for (const FileChange& change : outcome.files) {
            out << diffOf(change);
            // Bytes that change where no line does would otherwise show as no change at all.
            const std::vector<std::string> besides = differencesBesideLines(change.before, change.after);
            for (std::size_t at = 0; at < besides.size(); ++at)
                out << (at == 0 ? change.path + ": no line changes; what would change: " : std::string(", "))
                    << besides[at] << (at + 1 == besides.size() ? "\n" : "");
        }
        for (const Json& held : run.startParameters)
            out << "Start parameters that would be set for " << held["service"].get<std::string>() << ": "
                << held["parameters"].get<std::string>() << std::endl;
    }
    if (run.exitCode == DONE && !options.command->onlyReads && !outcome.changed())
        out << (options.dryRun ? "info: Nothing would change." : "info: Nothing was changed.") << std::endl;
}

// Writes the result to `path` as UTF-8, whole or not at all. The reason when it cannot. A symbolic link or other
// reparse point (a junction) in its place is refused: replacing it would write wherever it points.
std::optional<std::string> writeResultFile(const std::string& path, const std::string& text) {
    const QString name = QString::fromStdString(path);
    const QFileInfo target(name);
    if (target.isSymLink() || target.isJunction())
        return std::string("it is a link; the result is never written through one");
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString().toStdString();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

// ASCII only, every other character escaped: no code page between the program and a script (Windows PowerShell
// 5.1 and WinRM read a program's output in the ANSI code page) can garble it.
std::string jsonText(const Json& result) {
    return result.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

// Writes the result to the file asked for first, then prints it when asked for: a file that cannot be written
// fails the run, and the result printed says so (never "ok" over a result that was lost).
int deliver(const Options& options, ConsoleIo& io, Json result, int code) {
    if (options.jsonFile) {
        if (const auto failure = writeResultFile(*options.jsonFile, jsonText(result))) {
            const std::string text = "The result could not be written to " + *options.jsonFile + ": " + *failure;
            io.err() << "error: " << text << std::endl;
            if (code == DONE || code == CHECK_DIFFERS)
                code = FAILED;
            result["ok"] = false;
            result["exitCode"] = code;
            result["messages"].push_back({{"code", messageCode(Msg::ResultNotWritten).code},
                                          {"kind", "error"},
                                          {"title", "Error"},
                                          {"text", text}});
        }
    }
    if (options.json)
        io.out() << jsonText(result) << std::flush;
    return code;
}

int run(const Options& options, ConsoleIo& io, Platform& machine) {
    const commands::Command& command = *options.command;
    SiteInfo site{options.address, options.port, options.user, {}};
    Answers answers;
    answers.yes = options.yes;
    answers.daskelFolder = options.daskelFolder;
    answers.loggerFolder = options.loggerFolder;
    answers.role = options.role;
    answers.bridgeUser = options.bridgeUser;
    // Both leave the environment whatever the verb: no program the command starts may inherit them.
    std::optional<std::string> adminVariable = io.takeVariable(PASSWORD_VARIABLE);
    std::optional<std::string> bridgeVariable = io.takeVariable(BRIDGE_PASSWORD_VARIABLE);
    if (command.reachesRecorder)
        site.password = secret(io, options.passwordStdin, std::move(adminVariable), PASSWORD_VARIABLE,
                               "--password-stdin", "the recorder's administrator");
    if (command.makesBridgeUser) {
        if (options.bridgePasswordStdin || bridgeVariable)
            answers.bridgePassword = secret(io, options.bridgePasswordStdin, std::move(bridgeVariable),
                                            BRIDGE_PASSWORD_VARIABLE, "--bridge-password-stdin", "the bridge user");
        if (!io.terminal() && (!answers.role || !answers.bridgeUser || !answers.bridgePassword))
            throw UsageError(std::string("configure without a terminal needs --role, --bridge-user and the bridge "
                                         "user's password (") +
                             BRIDGE_PASSWORD_VARIABLE + " or --bridge-password-stdin)");
    }

    ConsoleFeedback feedback(io, answers, options.json);
    Run result;
    // Whatever fails unexpectedly (the machine's facilities, memory, a fault of the tool) is a failure like any
    // other: exit 1 with its message, and the JSON result a script waits for.
    try {
        runOnMachine(options, feedback, machine, site, result);
    } catch (const std::exception& error) {
        feedback.showError(Msg::Unexpected, std::string("An unexpected error occurred: ") + error.what());
        result.exitCode = FAILED;
    }
    if (!options.json)
        printResult(io.out(), options, result);
    if (!options.json && !options.jsonFile)
        return result.exitCode;
    return deliver(
        options, io,
        resultJson(options, versionText(machine), machine.system.computerName(), feedback.messages(), result),
        result.exitCode);
}

// The name of an option as typed ("--pasword" of "--pasword=x").
std::string optionName(const std::string& word) {
    return word.substr(0, word.find('='));
}

// Why the words that are no option were refused: those of `verb`, or with none those before the verb (when
// `verbGiven`) or in place of one. Options are named; any other word, and any value written after "=", is only
// counted: a password typed in the wrong place must not be printed back.
std::string extrasRefusal(const std::vector<std::string>& extras, const std::string& verb, bool verbGiven,
                          const std::set<std::string>& knownOptions) {
    std::string options;
    std::size_t values = 0;
    for (const std::string& word : extras) {
        // Only the tool's own option names are said back: any other word, one that starts with "-" too, may be a
        // password ("--password -S3cret").
        if (knownOptions.count(optionName(word)) != 0)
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
        for (const commands::Command& command : commands::all())
            text += std::string(" ") + command.verb;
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

// The file --json-file names, read from the words themselves: a run whose command line was refused still leaves
// its result there, not an old one.
std::optional<std::string> resultFileAsked(const std::vector<std::string>& arguments) {
    const std::string option = "--json-file";
    std::optional<std::string> file;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] == option && at + 1 < arguments.size())
            file = arguments[++at];
        else if (arguments[at].rfind(option + "=", 0) == 0)
            file = arguments[at].substr(option.size() + 1);
    }
    if (file && file->empty())
        return std::nullopt;
    return file;
}

// A usage error: its line on standard error and, when a JSON result was asked for, that result too (a script
// that parses standard output gets an object whatever happened).
int usageError(const std::string& reason, const std::vector<std::string>& arguments, Options options, ConsoleIo& io,
               Platform& machine) {
    io.err() << "Usage error: " << reason << "\nRun with --help for more information." << std::endl;
    // The parse may have stopped before it read them.
    options.json = options.json || std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    if (!options.jsonFile)
        options.jsonFile = resultFileAsked(arguments);
    options.dryRun = false;
    if (!options.json && !options.jsonFile)
        return USAGE;
    Run run;
    run.exitCode = USAGE;
    const std::vector<Message> messages{{messageCode(Msg::Usage).code, "error", "Usage error", reason}};
    return deliver(options, io, resultJson(options, versionText(machine), machine.system.computerName(), messages, run),
                   USAGE);
}

int parseAndRun(const std::vector<std::string>& arguments, ConsoleIo& io, Platform& machine) {
    CLI::App app{"Runs the commands of the HV to DLK Bridge Configuration Tool without its window.\n"
                 "Passwords: " +
                     std::string(PASSWORD_VARIABLE) + " or --password-stdin; for configure also " +
                     BRIDGE_PASSWORD_VARIABLE +
                     " or --bridge-password-stdin.\n"
                     "Exit codes: 0 done (changed or not), 1 failed, 2 usage error, 3 declined; check: 0 everything "
                     "as the tool would set it, 4 something differs, 1 something could not be read or reached.",
                 "hvDlkConfigCli"};
    bool version = false;
    app.add_flag("--version", version, "Print the version and exit");
    app.require_subcommand(0, 1);
    Options options;
    std::string jsonFile;
    for (const commands::Command& command : commands::all()) {
        CLI::App* verb = app.add_subcommand(command.verb, command.help);
        verb->callback([&options, &command] { options.command = &command; });
        if (command.reachesRecorder) {
            verb->add_option("--address", options.address, "The recorder's IP address")->required();
            verb->add_option("--port", options.port, "The recorder's HTTPS port")->capture_default_str();
            verb->add_option("--user", options.user, "The recorder's administrator")->required();
            verb->add_flag("--password-stdin", options.passwordStdin,
                           "Read the administrator's password from the first line of standard input");
        }
        verb->add_option("--password", options.passwordGiven)->expected(0, 1)->group("");
        if (!command.onlyReads)
            verb->add_flag("--yes", options.yes, "Answer every confirmation with yes");
        verb->add_flag("--json", options.json, "Print one JSON object at the end instead of lines");
        verb->add_option("--json-file", jsonFile, "Also write the JSON result to this file, as UTF-8");
        if (command.hasDryRun)
            verb->add_flag("--dry-run", options.dryRun,
                           "Change nothing: read the recorder only and show what would change");
        if (command.findsDaskelFiles) {
            verb->add_option("--daskel-folder", options.daskelFolder,
                             "The folder of VmsDaemonConfig.cfg, when it is not found");
            verb->add_option("--logger-folder", options.loggerFolder,
                             "The folder of DaemonLogger.xml, when it is not found");
        }
        if (command.makesBridgeUser) {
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
        return app.exit(e, io.out(), io.err());
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, io.out(), io.err());
    } catch (const CLI::ParseError& e) {
        return usageError(withoutValues(e, app), arguments, options, io, machine);
    }
    if (!jsonFile.empty())
        options.jsonFile = jsonFile;
    const std::string verbName = options.command ? options.command->verb : std::string();
    // Every option name the tool has, with any verb.
    std::set<std::string> knownOptions;
    std::vector<const CLI::App*> scopes{&app};
    for (const CLI::App* verb : app.get_subcommands({}))
        scopes.push_back(verb);
    for (const CLI::App* scope : scopes)
        for (const CLI::Option* option : scope->get_options()) {
            for (const std::string& name : option->get_lnames())
                knownOptions.insert("--" + name);
            for (const std::string& name : option->get_snames())
                knownOptions.insert("-" + name);
        }
    std::string refused = extrasRefusal(app.remaining(false), {}, options.command != nullptr, knownOptions);
    if (options.command) {
        const std::string ofVerb =
            extrasRefusal(app.get_subcommand(verbName)->remaining(), verbName, true, knownOptions);
        refused += (refused.empty() || ofVerb.empty() ? "" : "; ") + ofVerb;
    }
    if (!refused.empty())
        return usageError(refused + ".", arguments, options, io, machine);
    if (version) {
        io.out() << "hvDlkConfigCli " << versionText(machine) << std::endl;
        return DONE;
    }
    if (!options.command) {
        io.err() << app.help() << std::endl;
        return USAGE;
    }
    const CLI::App& verb = *app.get_subcommand(verbName);
    if (!verb.get_option("--password")->empty() ||
        (options.command->makesBridgeUser && !verb.get_option("--bridge-password")->empty()))
        return usageError(std::string("A password is never taken as an option: give the administrator's in ") +
                              PASSWORD_VARIABLE + " or on standard input with --password-stdin" +
                              (options.command->makesBridgeUser
                                   ? std::string(", the bridge user's in ") + BRIDGE_PASSWORD_VARIABLE +
                                         " or with --bridge-password-stdin"
                                   : std::string()) +
                              ".",
                          arguments, options, io, machine);
    try {
        return run(options, io, machine);
    } catch (const UsageError& error) {
        return usageError(error.what(), arguments, options, io, machine);
    }
}

} // namespace

std::ostream& ProcessIo::out() {
    return std::cout;
}
std::ostream& ProcessIo::err() {
    return std::cerr;
}
bool ProcessIo::terminal() {
    return inputIsTerminal();
}
std::optional<std::string> ProcessIo::readLine(bool hidden, const std::string& prompt) {
    return readInputLine(hidden, prompt);
}
std::optional<std::string> ProcessIo::takeVariable(const char* name) {
    return takeEnvironmentVariable(name);
}

namespace {

// A failure outside any command (the machine's facilities, memory, writing out): exit 1 with its line and, when a
// JSON result was asked for, that result, as for any other failure.
int unexpectedFailure(const std::vector<std::string>& arguments, ConsoleIo& io, Platform* machine,
                      const char* what) noexcept {
    try {
        const std::string text = std::string("An unexpected error occurred: ") + what;
        io.err() << "error: " << text << std::endl;
        Options options;
        options.json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        options.jsonFile = resultFileAsked(arguments);
        if (!options.json && !options.jsonFile)
            return FAILED;
        for (const commands::Command& command : commands::all())
            if (std::find(arguments.begin(), arguments.end(), command.verb) != arguments.end())
                options.command = options.command ? options.command : &command;
        options.dryRun = std::find(arguments.begin(), arguments.end(), "--dry-run") != arguments.end();
        Run run;
        run.exitCode = FAILED;
        const std::vector<Message> messages{{messageCode(Msg::Unexpected).code, "error", "Error", text}};
        std::string version = "Unknown";
        std::string computer;
        if (machine) {
            version = versionText(*machine);
            computer = machine->system.computerName();
        }
        return deliver(options, io, resultJson(options, version, computer, messages, run), FAILED);
    } catch (...) {
        return FAILED;
    }
}

} // namespace

int runConsole(const std::vector<std::string>& arguments, ConsoleIo& io, Platform* machine) {
    try {
        if (machine)
            return parseAndRun(arguments, io, *machine);
        NativePlatform native;
        try {
            return parseAndRun(arguments, io, native.platform());
        } catch (const std::exception& error) {
            return unexpectedFailure(arguments, io, &native.platform(), error.what());
        }
    } catch (const std::exception& error) {
        return unexpectedFailure(arguments, io, machine, error.what());
    }
}

} // namespace hvdlk::cli
