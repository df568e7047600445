#include "cli/ConsoleFeedback.h"

#include "bridge/ConfigurationCommand.h"
#include "cli/Terminal.h"
#include "common/Text.h"
#include "discovery/FixedPaths.h"

#include <algorithm>
#include <iostream>

namespace hvdlk::cli {

namespace {

// The prompts of the Configuration command, and which answer each takes.
enum class Prompt { Role, BridgeUser, BridgePassword, Other };

Prompt promptOf(const std::string& text) {
    if (text == bridge::ROLE_PROMPT)
        return Prompt::Role;
    if (text == bridge::USER_PROMPT)
        return Prompt::BridgeUser;
    if (text == bridge::PASSWORD_PROMPT || text == bridge::REPEAT_PASSWORD_PROMPT)
        return Prompt::BridgePassword;
    return Prompt::Other;
}

} // namespace

ConsoleFeedback::ConsoleFeedback(Answers answers, bool quiet, bool terminal)
    : answers_(std::move(answers)), quiet_(quiet), terminal_(terminal) {}

void ConsoleFeedback::show(const std::string& kind, const std::string& title, const std::string& text) {
    Message message{kind, title, text};
    if (!quiet_) {
        // One line each: a text of several lines is joined with blanks.
        std::string line = message.text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        (kind == "error" ? std::cerr : std::cout) << kind << ": " << line << std::endl;
    }
    messages_.push_back(std::move(message));
}

void ConsoleFeedback::presentSnackbar(const std::string& text) {
    show("info", {}, text);
}

bool ConsoleFeedback::runErrorDialog(const std::string& title, const std::string& text, bool) {
    show("error", title, text);
    // An offered Cancel belongs to the folder prompt, whose chooser answers from the options.
    return true;
}

void ConsoleFeedback::runSuccessDialog(const std::string& title, const std::string& text) {
    show("success", title, text);
}

bool ConsoleFeedback::runConfirmation(const std::string& title, const std::string& text) {
    if (answers_.yes)
        return true;
    if (terminal_) {
        const std::optional<std::string> answer = readInputLine(false, title + ": " + text + " [y/N] ");
        const std::string word = answer ? text::trim(*answer) : std::string();
        if (word == "y" || word == "Y" || word == "yes" || word == "Yes")
            return true;
    } else {
        show("error", title, text + " (No answer without a terminal: run with --yes to answer yes.)");
    }
    declined_ = true;
    return false;
}

std::optional<std::string> ConsoleFeedback::runInputDialog(const std::string& title, const std::string& text,
                                                           bool isPassword) {
    const Prompt prompt = promptOf(text);
    const std::optional<std::string>& given = prompt == Prompt::Role         ? answers_.role
                                              : prompt == Prompt::BridgeUser ? answers_.bridgeUser
                                                                             : answers_.bridgePassword;
    if (prompt != Prompt::Other && given) {
        // Given up front, it answers its prompt once: asked again, the value was refused (too short), and asking
        // again would only give it again.
        if (std::find(asked_.begin(), asked_.end(), text) == asked_.end()) {
            asked_.push_back(text);
            return given;
        }
        return std::nullopt;
    }
    if (!terminal_)
        return std::nullopt;
    return readInputLine(isPassword, title + ": " + text + " ");
}

std::optional<std::string> ConsoleFeedback::runFolderChooser(const std::string&, const std::string& missing) {
    // Each folder given answers once: a second prompt for the same file means the file is not there either.
    const std::string name = text::fileName(missing);
    std::optional<std::string>* folder = name == VMS_DAEMON_CONFIG_NAME ? &answers_.daskelFolder
                                         : name == DAEMON_LOGGER_NAME   ? &answers_.loggerFolder
                                                                        : nullptr;
    if (!folder || !*folder)
        return std::nullopt;
    return std::exchange(*folder, std::nullopt);
}

bool ConsoleFeedback::runWait(const std::string& doing, PendingJob& job) {
    show("info", WAITING_TITLE, doing);
    job.waitUntilFinished();
    return true;
}

void ConsoleFeedback::noteFileChanged(const std::string& path) {
    const std::string shown = text::withBackslashes(path);
    if (std::find(filesChanged_.begin(), filesChanged_.end(), shown) == filesChanged_.end())
        filesChanged_.push_back(shown);
}

void ConsoleFeedback::noteBridgeUser(const std::string& role, const std::string& user) {
    bridgeUser_.emplace(role, user);
}

void ConsoleFeedback::noteMemoryLimit(const std::string& service, std::int64_t limitMib) {
    memoryLimit_.emplace(service, limitMib);
}

void ConsoleFeedback::noteTargetSize(const std::string& volumeFile, const std::string& bytes) {
    targetSizes_.push_back(VolumeTarget{text::withBackslashes(volumeFile), bytes});
}

} // namespace hvdlk::cli
