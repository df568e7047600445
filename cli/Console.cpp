#include "cli/Console.h"

#include "cli/CommandLine.h"
#include "cli/ConsoleFeedback.h"
#include "cli/ConsoleResult.h"
#include "cli/ConsoleRun.h"
#include "cli/HistoryVerb.h"
#include "cli/ResultOutput.h"
#include "cli/RunDeadline.h"
#include "cli/Terminal.h"
#include "commands/Commands.h"
#include "commands/ProgramFolder.h"
#include "common/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {
namespace {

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

// The run's result in the form asked for: lines after the messages, and the JSON result where it was asked for.
int finish(const Options& options, ConsoleIo& io, Platform& machine, const ConsoleFeedback& feedback, const Run& result,
           RunDeadline* deadline = nullptr) {
    // A run given up at its time limit has had its result written already.
    if (deadline && !deadline->claimResult())
        return FAILED;
    if (!options.json)
        printResult(io.out(), options, result);
    if (!options.json && !options.jsonFile)
        return result.exitCode;
    return deliver(
        options, io,
        resultJson(options, versionText(machine), machine.system.computerName(), feedback.messages(), result),
        result.exitCode);
}

// What a run stopped at its time limit says first.
std::string timeoutText(const Options& options) {
    return "The run did not end within --timeout " + std::to_string(options.timeout->count()) +
           " seconds and was stopped.";
}

// Runs the command the options name: its secrets read, its answers given up front, the run on the machine, and
// its result in the form asked for.
int run(const Options& options, ConsoleIo& io, Platform& machine) {
    const commands::Command& command = *options.command;
    SiteInfo site{options.address, options.port, options.user, {}};
    // Every password variable leaves the environment whatever the verb: no program a command starts may inherit it.
    std::optional<std::string> adminVariable = io.takeVariable(PASSWORD_VARIABLE);
    std::map<std::string, std::optional<std::string>> secretVariables;
    for (const commands::Command& any : commands::all())
        for (const commands::Parameter& parameter : any.parameters)
            if (parameter.kind == commands::ParameterKind::Secret && !secretVariables.count(parameter.variable))
                secretVariables[parameter.variable] = io.takeVariable(parameter.variable);
    // A run that changes this computer needs administrator rights, as Windows would refuse its changes half way:
    // refused before anything is read or sent. Check and dry runs read only, and run without them.
    if (!command.can(commands::Ability::OnlyReads) && !options.dryRun && !machine.system.runsAsAdministrator()) {
        ConsoleFeedback feedback(io, Answers{}, options.json);
        feedback.say(Msg::NotAdministrator,
                     std::string(command.verb) +
                         " changes this computer and needs administrator rights: run it from an elevated prompt "
                         "(Run as administrator) or, remotely, as a member of the Administrators group. Nothing was "
                         "changed.");
        Run refused;
        refused.exitCode = FAILED;
        return finish(options, io, machine, feedback, refused);
    }
    // Every run has its id from here, a result given up at its time limit too; one that changes something is
    // recorded in the journal as it goes.
    QuietChildPrograms quiet(machine.programs);
    Platform quietMachine = machine.with(quiet);
    commands::RunSettings settings;
    settings.frontEnd = "console";
    settings.toolVersion = versionText(machine);
    settings.dryRun = options.dryRun;
    settings.convergent = true;
    settings.recorder = SiteInfo{options.address, options.port, options.user, {}};
    if (const auto restores = options.given.find(Question::RunToRestore); restores != options.given.end())
        settings.restores = restores->second;
    const std::shared_ptr<commands::CommandRun> commandRun =
        commands::CommandRun::begin(quietMachine, command, settings);
    journal::RunJournal& journal = commandRun->record();
    const bool recordChanges = commandRun->recordsChanges();
    const std::string toolVersion = settings.toolVersion;
    const auto began = machine.system.now();
    // The time limit counts from here: everything the run does after its command line was read.
    const CancelToken stop;
    std::optional<RunDeadline> deadline;
    if (options.timeout) {
        const std::string computer = machine.system.computerName();
        const auto giveUp = [&options, &io, &machine, &journal, toolVersion, computer, recordChanges, began] {
            // The run's thread is still busy: its record is ended from here, between two of its changes, and any
            // change it would still make is refused.
            std::vector<Message> messages{messageOf(Msg::Timeout, "Error", timeoutText(options))};
            for (const std::string& problem :
                 journal.endWithin({FAILED, false, journal::TIMEOUT_FAILURE}, RunDeadline::ENDING))
                messages.push_back(messageOf(Msg::JournalIncomplete, {}, problem));
            Run run;
            run.exitCode = FAILED;
            run.id = journal.id();
            run.startTime = journal::utcText(journal.startTime());
            run.durationMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(machine.system.now() - began).count();
            run.recorded = journal.recorded();
            // Each change is recorded before it is made: a run whose record holds none changed nothing. Without
            // records, nothing proves that.
            const bool changed = recordChanges ? run.recorded
                                               : !machine.records && !options.dryRun &&
                                                     !options.command->can(commands::Ability::OnlyReads);
            messages.front().text += " A step that could not be stopped was still running; ";
            if (recordChanges && run.recorded)
                messages.front().text +=
                    "the journal shows what the run had begun to change (history " + run.id + "): run check.";
            else if (changed)
                messages.front().text += "what the run had changed by then is not known here: run check.";
            else
                messages.front().text += "the run had begun no change.";
            Json result = resultJson(options, toolVersion, computer, messages, run);
            result["changed"] = changed;
            if (!options.json)
                for (const Message& message : messages)
                    io.err() << message.kind << ": " << message.text << std::endl;
            io.endProcess(deliver(options, io, std::move(result), FAILED));
        };
        deadline.emplace(*options.timeout, stop, giveUp, io.alarm(), io.alarm());
    }
    try {
        if (command.can(commands::Ability::ReachesRecorder))
            site.password = secret(io, options.passwordStdin, std::move(adminVariable), PASSWORD_VARIABLE,
                                   "--password-stdin", "the recorder's administrator");

        Answers answers;
        answers.yes = options.yes;
        answers.command = &command;
        answers.given = options.given;
        std::string needed;
        for (const commands::Parameter& parameter : command.parameters) {
            if (parameter.kind == commands::ParameterKind::Secret) {
                const bool fromInput = options.secretFromInput.count(parameter.question) != 0;
                std::optional<std::string>& variable = secretVariables[parameter.variable];
                if (fromInput || variable)
                    answers.given[parameter.question] =
                        secret(io, fromInput, std::move(variable), parameter.variable,
                               std::string(parameter.option) + "-stdin", parameter.whose);
            }
            if (parameter.neededWithoutTerminal && !answers.given.count(parameter.question))
                needed += std::string(needed.empty() ? "" : ", ") +
                          (parameter.kind == commands::ParameterKind::Secret
                               ? std::string(parameter.whose) + "'s password (" + parameter.variable + " or " +
                                     parameter.option + "-stdin)"
                               : std::string(parameter.option));
        }
        if (!io.terminal() && !needed.empty())
            throw UsageError(std::string(command.verb) + " without a terminal needs " + needed);

        ConsoleFeedback feedback(io, answers, options.json);
        feedback.stopWaitingWhen(stop);
        if (const std::string warning = commands::programFolderWarning(machine); !warning.empty())
            feedback.say(Msg::ProgramFolderWritable, warning);
        Run result;
        // Whatever fails unexpectedly outside the command (the machine's facilities, memory) is a failure like any
        // other: exit 1 with its message, and the JSON result a script waits for.
        try {
            result = runOnMachine(options, feedback, *commandRun, site, stop);
        } catch (const std::exception& error) {
            feedback.showError(Msg::Unexpected, std::string("An unexpected error occurred: ") + error.what());
            result.exitCode = FAILED;
        }
        const bool timedOut = deadline && deadline->passed();
        if (timedOut) {
            feedback.say(Msg::Timeout,
                         timeoutText(options) + " What the run changed until then is listed in its result.");
            result.exitCode = FAILED;
        }
        commandRun->endAfterBackgroundJobs(
            [&] {
                return journal::RunEnd{result.exitCode, result.exitCode == DONE,
                                       timedOut ? journal::TIMEOUT_FAILURE : ""};
            },
            [&](Msg id, const std::string& text) { feedback.say(id, text); });
        result.id = journal.id();
        result.startTime = journal::utcText(journal.startTime());
        result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(machine.system.now() - began).count();
        result.recorded = journal.recorded();
        return finish(options, io, machine, feedback, result, deadline ? &*deadline : nullptr);
    } catch (...) {
        // A run given up at its time limit has had its result written: what fails after that writes no other.
        if (deadline && !deadline->claimResult())
            return FAILED;
        throw;
    }
}

int readAndRun(const std::vector<std::string>& arguments, ConsoleIo& io, Platform& machine) {
    const CommandLine read = readCommandLine(arguments, io, machine);
    if (!read.options)
        return read.exitCode;
    if (read.options->history)
        return showHistory(*read.options, io, machine);
    try {
        return run(*read.options, io, machine);
    } catch (const UsageError& error) {
        return usageError(error.what(), arguments, *read.options, io, machine);
    }
}

} // namespace

void ConsoleIo::endProcess(int code) {
    // A hidden prompt may still be waiting on another thread: the terminal echoes again whatever ends the process.
    restoreTerminalMode();
    out().flush();
    err().flush();
    // No destructor may wait for the step that is still running.
    std::_Exit(code);
}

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
        resultAskedFor(arguments, options);
        if (!options.json && !options.jsonFile)
            return FAILED;
        for (const commands::Command& command : commands::all())
            if (std::find(arguments.begin(), arguments.end(), command.verb) != arguments.end())
                options.command = options.command ? options.command : &command;
        options.dryRun = std::find(arguments.begin(), arguments.end(), "--dry-run") != arguments.end();
        Run run;
        run.exitCode = FAILED;
        const std::vector<Message> messages{messageOf(Msg::Unexpected, "Error", text)};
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
            return readAndRun(arguments, io, *machine);
        NativePlatform native;
        try {
            return readAndRun(arguments, io, native.platform());
        } catch (const std::exception& error) {
            return unexpectedFailure(arguments, io, &native.platform(), error.what());
        }
    } catch (const std::exception& error) {
        return unexpectedFailure(arguments, io, machine, error.what());
    }
}

} // namespace hvdlk::cli
