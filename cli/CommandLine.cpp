/*
 * Turns the command line into Options, or answers it on the spot. readCommandLine builds the
 * parser from the list of commands, parses, and then refuses left-over words, bad time limits and
 * passwords given as options, in that order. It returns Options when there is something to run;
 * otherwise it returns none, with the exit code to end with. Refusals go through usageError, which
 * also delivers a JSON result if one was asked for. Their texts are put together from option names
 * and counts, so a mistyped password is not printed back.
 */
#include "cli/CommandLine.h"

#include "cli/ConsoleResult.h"
#include "cli/ResultOutput.h"
#include "commands/Commands.h"
#include "common/VersionText.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace hvdlk::cli {

std::string versionText(const Platform& machine) {
    return fileVersionText(machine.executable,
                           QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString());
}

namespace {

// The name of an option as typed ("--pasword" of "--pasword=x").
std::string optionName(const std::string& word) {
    // Without an "=" find gives npos, and substr then returns the whole word.
    return word.substr(0, word.find('='));
}

// Why the words that are no option were refused: those of `verb`, or with none those before the verb (when
// `verbGiven`) or in place of one. Options are named; any other word, and any value written after "=", is only
// counted: a password typed in the wrong place must not be printed back.
std::string extrasRefusal(const std::vector<std::string>& extras, const std::string& verb, bool verbGiven,
                          const std::set<std::string>& knownOptions) {
    // Returns an empty text when there are no extras, which callers take as nothing to refuse. For
    // the verb "history" with the extras "--yes" and "abc" it says "not an option of history:
    // --yes; 1 word that is not taken", followed by the note on secrets.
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
    // The verbs are listed only when a word stood where a verb was expected.
    if (verb.empty() && !verbGiven) {
        text += "; the verbs:";
        for (const commands::Command& command : commands::all())
            text += std::string(" ") + command.verb;
    }
    return text;
}

// Every option name the tool has, with any verb: "--name" and "-n".
std::set<std::string> optionNames(const CLI::App& app) {
    // The empty filter asks for the subcommands that exist; without an argument the parser would
    // give only those found on the command line.
    std::set<std::string> names;
    std::vector<const CLI::App*> scopes{&app};
    for (const CLI::App* verb : app.get_subcommands({}))
        scopes.push_back(verb);
    for (const CLI::App* scope : scopes)
        for (const CLI::Option* option : scope->get_options()) {
            // The parser stores names without their dashes, which are put back here so that they
            // compare with words as typed.
            for (const std::string& name : option->get_lnames())
                names.insert("--" + name);
            for (const std::string& name : option->get_snames())
                names.insert("-" + name);
        }
    return names;
}

// The parser's reason, without the value that it may quote: errors about a value name its option instead.
std::string withoutValues(const CLI::ParseError& error, const CLI::App& app) {
    // The kind of error decides whether the parser's own text may be shown: a few kinds pass
    // unchanged, and any other is replaced by a text of our own.
    const std::string kind = error.get_name();
    // These say which option or how many values, never what was given.
    if (kind == "RequiredError" || kind == "ArgumentMismatch" || kind == "OptionNotFound" || kind == "ExcludesError" ||
        kind == "RequiresError")
        return error.what();
    const std::string said = error.what();
    std::string named;
    // The longest name found wins, because one name may contain another: a message about
    // "--json-file" also contains "--json". Short names are left out, as two characters such as
    // "-h" could turn up inside other words.
    for (const std::string& name : optionNames(app))
        if (name.rfind("--", 0) == 0 && said.find(name) != std::string::npos && name.size() > named.size())
            named = name;
    if (named.empty())
        return "a value given on the command line is not valid (not repeated here, as it may be a secret)";
    return "the value given with " + named + " is not taken (not repeated here, as it may be a secret)";
}

// The longest time limit taken: 31 days, far beyond any collection, well inside every clock's range.
constexpr long long MAX_TIMEOUT_SECONDS = 31LL * 24 * 60 * 60;

// --timeout's value: decimal digits only, within 1..MAX_TIMEOUT_SECONDS.
std::optional<std::chrono::seconds> timeoutOf(const std::string& value) {
    // At most 9 digits always fit, so stoll cannot throw. The digit test also refuses signs,
    // blanks and "10x", which stoll would read as 10.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long seconds = std::stoll(value);
    // The limit itself is allowed: 2678400 is taken, while 0 and 2678401 are not.
    if (seconds < 1 || seconds > MAX_TIMEOUT_SECONDS)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

// What --help shows after the options: an example or two, the environment variables, the exit codes. For a verb,
// the example is made from what the command declares it takes.
std::string helpFooter(const commands::Command* command) {
    // A null command asks for the help of the tool as a whole. Otherwise command must point into
    // the list that commands::all() gives, as its address is compared with the entries further
    // down.
    std::string text = "\nExamples:\n";
    const auto example = [](const commands::Command& c, bool dryRun) {
        std::string line = std::string("  hvDlkConfigCli ") + c.verb;
        if (c.can(commands::Ability::ReachesRecorder))
            line += " --address 192.0.2.10 --user admin --timeout 600";
        // Parameters without an example are left out, and so are secrets and flags even if they
        // have one. A Word shows its value alone, a Text its option name and then the value.
        for (const commands::Parameter& parameter : c.parameters) {
            if (!parameter.example)
                continue;
            if (parameter.kind == commands::ParameterKind::Word)
                line += std::string(" ") + parameter.example;
            else if (parameter.kind == commands::ParameterKind::Text)
                line += std::string(" ") + parameter.option + " " + parameter.example;
        }
        // A verb that only reads has no --yes option, so an example with it would be refused by
        // readCommandLine.
        if (dryRun)
            line += " --dry-run";
        else if (!c.can(commands::Ability::OnlyReads))
            line += " --yes";
        return line + " --json\n";
    };
    if (command) {
        text += example(*command, false);
        if (command->can(commands::Ability::HasDryRun))
            text += example(*command, true);
    } else {
        // The general help shows only verbs that change nothing.
        for (const commands::Command& c : commands::all())
            if (c.can(commands::Ability::OnlyReads))
                text += example(c, false);
        text += "  hvDlkConfigCli --version --json\n";
    }
    text += std::string("\nEnvironment:\n  ") + PASSWORD_VARIABLE +
            "  the recorder administrator's password (or --password-stdin)\n";
    for (const commands::Command& c : commands::all())
        for (const commands::Parameter& parameter : c.parameters)
            if (parameter.kind == commands::ParameterKind::Secret && (!command || command == &c))
                text += std::string("  ") + parameter.variable + "  " + parameter.whose + "'s password, for " + c.verb +
                        " (or " + parameter.option + "-stdin)\n";
    text +=
        "\nExit codes:\n  0  done, whether anything changed or not\n  1  failed (a run stopped at its --timeout too: "
        "code TIMEOUT)\n  2  usage error\n"
        "  3  declined (a confirmation without --yes and without a terminal)\n";
    // Exit code 4 is described in the general help and for verbs that only read.
    if (!command || command->can(commands::Ability::OnlyReads))
        text += "  4  check: something differs from what the tool would set (0: nothing does)\n";
    return text;
}

} // namespace

// Takes options by value, so filling them in and clearing dryRun here does not reach the caller.
// The reason is printed, so it must already be free of values that may be secret.
int usageError(const std::string& reason, const std::vector<std::string>& arguments, Options options, ConsoleIo& io,
               Platform& machine) {
    // Written to the error stream even when JSON is asked for, which leaves standard output to the
    // result.
    io.err() << "Usage error: " << reason << "\nRun with --help for more information." << std::endl;
    // The parse may have stopped before it read them.
    resultAskedFor(arguments, options);
    options.dryRun = false;
    if (!options.json && !options.jsonFile)
        return USAGE;
    Run run;
    run.exitCode = USAGE;
    const std::vector<Message> messages{messageOf(Msg::Usage, "Usage error", reason)};
    return deliver(options, io, resultJson(options, versionText(machine), machine.system.computerName(), messages, run),
                   USAGE);
}

// The first part of the result is empty when nothing is to be run, after help, a version or a
// refusal, and the second is then the exit code. When options are returned the code is DONE, and
// the outcome is up to the run.
CommandLine readCommandLine(const std::vector<std::string>& arguments, ConsoleIo& io, Platform& machine) {
    std::string passwords = std::string("Passwords: ") + PASSWORD_VARIABLE + " or --password-stdin";
    for (const commands::Command& command : commands::all())
        for (const commands::Parameter& parameter : command.parameters)
            if (parameter.kind == commands::ParameterKind::Secret)
                passwords += std::string("; for ") + command.verb + " also " + parameter.variable + " or " +
                             parameter.option + "-stdin";
    CLI::App app{"Runs the commands of the HV to DLK Bridge Configuration Tool without its window.\n" + passwords +
                     ".\nExit codes: 0 done (changed or not), 1 failed, 2 usage error, 3 declined; check: 0 everything "
                     "as the tool would set it, 4 something differs, 1 something could not be read or reached.",
                 "hvDlkConfigCli"};
    app.footer(helpFooter(nullptr));
    bool version = false;
    app.add_flag("--version", version, "Print the version and exit");
    // No verb at all is let through, as --version stands alone; the case without either is dealt
    // with after the parse.
    app.require_subcommand(0, 1);
    Options options;
    // With --version: the version as a JSON object.
    app.add_flag("--json", options.json, "With --version: print it as a JSON object");
    // This and timeout are shared by the verbs, which works because at most one is parsed. The
    // parser keeps references to these locals, so they must live until the parse is over.
    std::string jsonFile;
    std::string timeout;
    // Values given with an option that only exists to be refused: a password is never taken as an option.
    std::vector<std::string> refusedSecrets;
    for (const commands::Command& command : commands::all()) {
        CLI::App* verb = app.add_subcommand(command.verb, command.help);
        verb->footer(helpFooter(&command));
        // Runs during the parse, for the verb that was typed. The pointer goes to the entry in the
        // command list and is still used after this function has returned.
        verb->callback([&options, &command] { options.command = &command; });
        if (command.can(commands::Ability::ReachesRecorder)) {
            verb->add_option("--address", options.address, "The recorder's IP address")->required();
            // Makes the help show the port that options starts with.
            verb->add_option("--port", options.port, "The recorder's HTTPS port")->capture_default_str();
            verb->add_option("--user", options.user, "The recorder's administrator")->required();
            verb->add_flag("--password-stdin", options.passwordStdin,
                           "Read the administrator's password from the first line of standard input");
        }
        // Every verb may wait: on the recorder, on a service, on nssm restarting it, at a prompt.
        verb->add_option("--timeout", timeout,
                         "End the run after this many seconds (1 to " + std::to_string(MAX_TIMEOUT_SECONDS) +
                             ") with exit code 1 and the code TIMEOUT, whatever it waits for");
        // Declared only so that it can be recognised and refused with advice. It takes no value or
        // one, so a bare --password is noticed too, and the empty group keeps it out of the help.
        verb->add_option("--password", refusedSecrets)->expected(0, 1)->group("");
        if (!command.can(commands::Ability::OnlyReads))
            verb->add_flag("--yes", options.yes, "Answer every confirmation with yes");
        verb->add_flag("--json", options.json, "Print one JSON object at the end instead of lines");
        verb->add_option("--json-file", jsonFile, "Also write the JSON result to this file, as UTF-8");
        if (command.can(commands::Ability::HasDryRun))
            verb->add_flag("--dry-run", options.dryRun,
                           "Change nothing: read the recorder only and show what would change");
        // What the command declares it takes.
        for (const commands::Parameter& parameter : command.parameters) {
            const Question question = parameter.question;
            if (parameter.kind == commands::ParameterKind::Secret) {
                // Only notes that this secret is to be read from standard input; nothing is read
                // during the parse.
                verb->add_flag_function(
                    std::string(parameter.option) + "-stdin",
                    [&options, question](std::int64_t) { options.secretFromInput[question] = true; }, parameter.help);
                verb->add_option(parameter.option, refusedSecrets)->expected(0, 1)->group("");
            } else if (parameter.kind == commands::ParameterKind::Flag) {
                // A flag answers its question with "yes", in the same map where the other
                // parameters put their text.
                verb->add_flag_function(
                    parameter.option, [&options, question](std::int64_t) { options.given[question] = "yes"; },
                    parameter.help);
            } else {
                CLI::Option* option = verb->add_option_function<std::string>(
                    parameter.option,
                    [&options, question](const std::string& value) { options.given[question] = value; },
                    parameter.help);
                // A Word must be given; a Text may be left out, and its question then has no entry
                // in options.given.
                if (parameter.kind == commands::ParameterKind::Word)
                    option->required();
            }
        }
    }

    // Not one of commands::all(), so it is set up by hand and marks itself with options.history,
    // while options.command stays null. It has no --timeout, --yes or password options.
    CLI::App* history = app.add_subcommand(
        "history", "The runs that changed this computer, newest first; with RUN, that run with the diff of each file "
                   "it replaced (bridge passwords masked)");
    history->footer("\nExamples:\n  hvDlkConfigCli history\n  hvDlkConfigCli history 20261218T014452123Z-0a1b2c3d "
                    "--json\n\nExit codes:\n  0  shown\n  1  failed (the journal could not be read, no such run)\n"
                    "  2  usage error\n");
    history->add_option("RUN", options.historyRun, "The id of a run, as the list gives it");
    history->add_flag("--json", options.json, "Print one JSON object at the end instead of lines");
    history->add_option("--json-file", jsonFile, "Also write the JSON result to this file, as UTF-8");
    history->callback([&options] { options.history = true; });

    // Words the parser does not know are gathered rather than quoted back in its error: refused below without
    // their text.
    app.allow_extras();
    // A subcommand copies this setting from its parent only when it is created, so those already
    // added must be told one by one.
    for (CLI::App* verb : app.get_subcommands({}))
        verb->allow_extras();
    try {
        // This form of parse takes its words from the back of the vector and so expects them in
        // reverse order.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // Help is reported as an exception derived from ParseError, so it must be caught before
        // that one or it would end as a usage error. exit prints the help text and gives the code.
        return {std::nullopt, app.exit(e, io.out(), io.err())};
    } catch (const CLI::CallForAllHelp& e) {
        return {std::nullopt, app.exit(e, io.out(), io.err())};
    } catch (const CLI::ParseError& e) {
        return {std::nullopt, usageError(withoutValues(e, app), arguments, options, io, machine)};
    }
    // Set only when a name was given, because an empty optional is what tells usageError that no
    // file is wanted.
    if (!jsonFile.empty())
        options.jsonFile = jsonFile;
    const std::string verbName = options.command ? options.command->verb : std::string();
    const std::set<std::string> knownOptions = optionNames(app);
    // Without recursion this gives only the words left over outside the verb. The verb's own are
    // fetched separately below, so that the text can say which side they were on.
    std::string refused = extrasRefusal(app.remaining(false), {}, options.command != nullptr, knownOptions);
    if (options.command) {
        const std::string ofVerb =
            extrasRefusal(app.get_subcommand(verbName)->remaining(), verbName, true, knownOptions);
        // The separator is added only when both parts have something to say.
        refused += (refused.empty() || ofVerb.empty() ? "" : "; ") + ofVerb;
    }
    if (options.history) {
        const std::string ofHistory = extrasRefusal(history->remaining(), "history", true, knownOptions);
        refused += (refused.empty() || ofHistory.empty() ? "" : "; ") + ofHistory;
    }
    // Comes before the version and the run, so nothing is carried out for a command line that was
    // understood only in part.
    if (!refused.empty())
        return {std::nullopt, usageError(refused + ".", arguments, options, io, machine)};
    // Null for history and when there is no verb, as neither has the option.
    const CLI::Option* timeoutGiven =
        options.command ? app.get_subcommand(verbName)->get_option_no_throw("--timeout") : nullptr;
    // Asks whether the option was given, not whether its text is empty, so an empty value is
    // refused by timeoutOf and not taken for no limit.
    if (timeoutGiven && timeoutGiven->count() != 0) {
        const std::optional<std::chrono::seconds> limit = timeoutOf(timeout);
        if (!limit)
            return {std::nullopt, usageError("--timeout takes a whole number of seconds from 1 to " +
                                                 std::to_string(MAX_TIMEOUT_SECONDS) + ".",
                                             arguments, options, io, machine)};
        options.timeout = limit;
    }
    // Wins over a verb: when both are given and the parse succeeds, only the version is printed.
    if (version) {
        if (options.json)
            io.out() << nlohmann::ordered_json{{"program", "hvDlkConfigCli"},
                                               {"toolVersion", versionText(machine)},
                                               {"schemaVersion", RESULT_SCHEMA_VERSION}}
                            .dump(2)
                     << std::endl;
        else
            io.out() << "hvDlkConfigCli " << versionText(machine) << std::endl;
        return {std::nullopt, DONE};
    }
    // Must come before the lines that look up the verb and its parameters, since options.command
    // is null for history.
    if (options.history)
        return {options, DONE};
    // Nothing was asked for, so the help goes to the error stream and the run counts as a usage
    // error.
    if (!options.command) {
        io.err() << app.help() << std::endl;
        return {std::nullopt, USAGE};
    }
    const CLI::App& verb = *app.get_subcommand(verbName);
    std::string whereSecrets =
        std::string("give the administrator's in ") + PASSWORD_VARIABLE + " or on standard input with --password-stdin";
    // Each verb from the command list has --password, so this lookup does not throw. Its count is
    // above zero with or without a value.
    bool secretAsOption = verb.get_option("--password")->count() != 0;
    // One pass both looks for a secret given as an option and gathers where each may be given
    // instead, so the refusal can name the allowed ways for this verb.
    for (const commands::Parameter& parameter : options.command->parameters)
        if (parameter.kind == commands::ParameterKind::Secret) {
            secretAsOption = secretAsOption || verb.get_option(parameter.option)->count() != 0;
            whereSecrets += std::string(", ") + parameter.whose + "'s in " + parameter.variable + " or with " +
                            parameter.option + "-stdin";
        }
    // The values caught in refusedSecrets are not used: the text holds only the names of options
    // and variables.
    if (secretAsOption)
        return {std::nullopt, usageError("A password is never taken as an option: " + whereSecrets + ".", arguments,
                                         options, io, machine)};
    return {options, DONE};
}

} // namespace hvdlk::cli
