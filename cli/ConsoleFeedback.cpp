#include "cli/ConsoleFeedback.h"

#include "common/Text.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <utility>

namespace hvdlk::cli {

ConsoleFeedback::ConsoleFeedback(ConsoleIo& io, Answers answers, bool quiet)
    : io_(io), answers_(std::move(answers)), quiet_(quiet) {}

void ConsoleFeedback::show(const Raised& raised, const std::string& title, const std::string& text) {
    if (raised.repeat)
        return;
    say(raised.id, text);
    messages_.back().title = title;
}

Message messageOf(Msg id, std::string title, std::string text) {
    const MessageCode& code = messageCode(id);
    return Message{code.code, kindOf(code.meaning), std::move(title), std::move(text)};
}

void ConsoleFeedback::say(Msg id, const std::string& text) {
    Message message = messageOf(id, {}, text);
    if (!quiet_) {
        // One line each: a text of several lines is joined with blanks.
        std::string line = message.text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        (message.kind == "error" ? io_.err() : io_.out()) << message.kind << ": " << line << std::endl;
    }
    messages_.push_back(std::move(message));
}

void ConsoleFeedback::presentSnackbar(const Raised& raised, const std::string& text) {
    show(raised, {}, text);
}

bool ConsoleFeedback::runErrorDialog(const Raised& raised, const std::string& title, const std::string& text, bool) {
    show(raised, title, text);
    // An offered Cancel belongs to the folder prompt, whose chooser answers from the options.
    return true;
}

void ConsoleFeedback::runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) {
    show(raised, title, text);
}

bool ConsoleFeedback::runConfirmation(Question question, const std::string& title, const std::string& text) {
    // A question the command declares as a flag is answered by that flag alone: neither --yes nor a prompt says yes
    // to what a script did not ask for by name.
    if (const commands::Parameter* parameter = answers_.command ? answers_.command->parameterFor(question) : nullptr;
        parameter && parameter->kind == commands::ParameterKind::Flag)
        return answers_.given.count(parameter->question) != 0;
    if (answers_.yes)
        return true;
    if (io_.terminal()) {
        const std::optional<std::string> answer = io_.readLine(false, title + ": " + text + " [y/N] ");
        const std::string word = answer ? text::trim(*answer) : std::string();
        if (word == "y" || word == "Y" || word == "yes" || word == "Yes")
            return true;
    } else {
        show({Msg::ConfirmationNeeded}, title, text + " (No answer without a terminal: run with --yes to answer yes.)");
    }
    declined_ = true;
    return false;
}

std::optional<std::string> ConsoleFeedback::runInputDialog(Question question, const std::string& title,
                                                           const std::string& text, bool isPassword) {
    if (std::optional<std::optional<std::string>> given = givenOnce(question))
        return *given;
    if (!io_.terminal())
        return std::nullopt;
    return io_.readLine(isPassword, title + ": " + text + " ");
}

std::optional<std::string> ConsoleFeedback::answerTo(Question question) const {
    const commands::Parameter* parameter = answers_.command ? answers_.command->parameterFor(question) : nullptr;
    if (!parameter)
        return std::nullopt;
    const auto given = answers_.given.find(parameter->question);
    if (given == answers_.given.end())
        return std::nullopt;
    return given->second;
}

std::string ConsoleFeedback::howToAnswerYes(Question question) const {
    const commands::Parameter* parameter = answers_.command ? answers_.command->parameterFor(question) : nullptr;
    if (parameter && parameter->kind == commands::ParameterKind::Flag)
        return std::string("give ") + parameter->option;
    return "run with --yes";
}

std::optional<std::string> ConsoleFeedback::givenAnswer(Question question) const {
    // The secrets are asked for, never looked at.
    const commands::Parameter* parameter = answers_.command ? answers_.command->parameterFor(question) : nullptr;
    if (parameter && parameter->kind == commands::ParameterKind::Secret)
        return std::nullopt;
    return answerTo(question);
}

std::optional<bool> ConsoleFeedback::givenSecretMatches(Question question, const std::string& value) const {
    const std::optional<std::string> given = answerTo(question);
    if (!given)
        return std::nullopt;
    // Every byte is looked at whatever the first difference, so the time taken tells nothing of where it lies.
    const std::string& secret = *given;
    unsigned char differ = secret.size() == value.size() ? 0 : 1;
    for (std::size_t at = 0; at < secret.size(); ++at)
        differ |= static_cast<unsigned char>(secret[at] ^ (at < value.size() ? value[at] : 0));
    return differ == 0;
}

std::optional<std::optional<std::string>> ConsoleFeedback::givenOnce(Question question) {
    const std::optional<std::string> given = answerTo(question);
    if (!given)
        return std::nullopt;
    // Asked again, what was given was refused (too short, or the file is not in the folder), and giving it again
    // would not help.
    if (std::find(asked_.begin(), asked_.end(), question) != asked_.end())
        return std::optional<std::string>();
    asked_.push_back(question);
    return *given;
}

std::optional<std::string> ConsoleFeedback::runFolderChooser(Question question, const std::string&) {
    return givenOnce(question).value_or(std::nullopt);
}

bool ConsoleFeedback::runWait(const std::string& doing, PendingJob& job) {
    show({Msg::Waiting}, WAITING_TITLE, doing);
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    const auto notify = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        wake = true;
        woken.notify_all();
    };
    {
        const auto stopping = stop_.onCancel(notify);
        job.setListener(notify);
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, [&] { return wake || stop_.isCancelled(); });
    }
    // Both notifiers are gone before what they use: the subscription above, the listener here.
    job.clearListener();
    return job.finished();
}

} // namespace hvdlk::cli
