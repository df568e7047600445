#include "cli/ConsoleFeedback.h"

#include "cli/Terminal.h"
#include "common/Text.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace hvdlk::cli {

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

bool ConsoleFeedback::runConfirmation(Question, const std::string& title, const std::string& text) {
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

std::optional<std::string> ConsoleFeedback::runInputDialog(Question question, const std::string& title,
                                                           const std::string& text, bool isPassword) {
    const std::optional<std::string>* given =
        question == Question::Role         ? &answers_.role
        : question == Question::BridgeUser ? &answers_.bridgeUser
        : question == Question::BridgePassword || question == Question::RepeatedBridgePassword
            ? &answers_.bridgePassword
            : nullptr;
    if (given && *given) {
        // Given up front, it answers its question once: asked again, the value was refused (too short), and
        // asking again would only give it again.
        if (std::find(asked_.begin(), asked_.end(), question) == asked_.end()) {
            asked_.push_back(question);
            return *given;
        }
        return std::nullopt;
    }
    if (!terminal_)
        return std::nullopt;
    return readInputLine(isPassword, title + ": " + text + " ");
}

std::optional<std::string> ConsoleFeedback::runFolderChooser(Question question, const std::string&) {
    // Each folder given answers once: asked again, the file is not there either.
    std::optional<std::string>* folder = question == Question::DaskelFolder   ? &answers_.daskelFolder
                                         : question == Question::LoggerFolder ? &answers_.loggerFolder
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
