/*
 * Plays the user for code that shows dialogs: each one is recorded in shown_, and those that need
 * a reply then take it from the front of the answer queue through next(). Recording comes first,
 * so the whileAsking hook and a failure for a missing answer both have the dialog at hand.
 * Questions also leave their key in questions_, in the same order.
 */
#include "tests/support/ScriptedFeedback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace hvdlk::test {

// The search covers the whole text, not just a status: a message naming port 54031 holds "403" and
// gets the hint too.
std::string asShown(const std::string& text) {
    return text.find("403") == std::string::npos ? text
                                                 : text + " - Please check your username and password and permissions.";
}

std::string describe(const Shown& shown) {
    // Indexed by the value of Shown::Kind, so the names must keep the order of the enum;
    // ErrorWithCancel is 2 and gives "error(OK/Cancel)".
    static const char* const names[] = {"snackbar", "error", "error(OK/Cancel)", "success",
                                        "confirm",  "input", "password input",   "folder chooser"};
    return std::string(names[static_cast<int>(shown.kind)]) + " [" + shown.title + "] " + shown.text;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
void PrintTo(const Shown& shown, std::ostream* out) {
    *out << describe(shown);
}

std::vector<Msg> ScriptedFeedback::messageIds() const {
    std::vector<Msg> ids;
    for (const Shown& shown : shown_)
        if (shown.id && !shown.repeat)
            ids.push_back(*shown.id);
    return ids;
}

std::vector<std::string> ScriptedFeedback::texts(Shown::Kind kind) const {
    std::vector<std::string> result;
    for (const auto& s : shown_)
        if (s.kind == kind)
            result.push_back(s.text);
    return result;
}

// The hook runs before the queue is checked, so it may still push the answer. An empty queue
// throws instead of falling back to a default, which makes an unexpected dialog fail the test.
ScriptedFeedback::Answer ScriptedFeedback::next(const Shown& asking) {
    if (whileAsking)
        whileAsking(asking);
    if (answers_.empty())
        throw std::logic_error("no scripted answer for " + describe(asking));
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void ScriptedFeedback::presentSnackbar(const Raised& raised, const std::string& text) {
    shown_.push_back({Shown::Kind::Snackbar, "", text, raised.id, raised.repeat});
}

bool ScriptedFeedback::runErrorDialog(const Raised& raised, const std::string& title, const std::string& text,
                                      bool withCancel) {
    shown_.push_back(
        {withCancel ? Shown::Kind::ErrorWithCancel : Shown::Kind::Error, title, text, raised.id, raised.repeat});
    // OK alone counts as accepted and leaves the queue untouched, so the script's later answers
    // stay in step.
    return withCancel ? next(shown_.back()).accepted : true;
}

void ScriptedFeedback::runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) {
    shown_.push_back({Shown::Kind::Success, title, text, raised.id, raised.repeat});
}

bool ScriptedFeedback::runConfirmation(Question question, const std::string& title, const std::string& text) {
    questions_.push_back(question);
    shown_.push_back({Shown::Kind::Confirmation, title, text});
    return next(shown_.back()).accepted;
}

std::optional<std::string> ScriptedFeedback::runInputDialog(Question question, const std::string& title,
                                                            const std::string& text, bool isPassword) {
    questions_.push_back(question);
    shown_.push_back({isPassword ? Shown::Kind::PasswordInput : Shown::Kind::Input, title, text});
    Answer answer = next(shown_.back());
    if (!answer.accepted)
        return std::nullopt;
    // Accepted without text, as after answerYes(), is an empty input; nullopt is kept for a
    // cancel.
    return answer.text.value_or("");
}

std::optional<std::string> ScriptedFeedback::runFolderChooser(Question question, const std::string& caption) {
    questions_.push_back(question);
    shown_.push_back({Shown::Kind::FolderChooser, caption, ""});
    Answer answer = next(shown_.back());
    // Unlike the input dialog, an accepted but missing or empty folder counts as no choice.
    if (!answer.accepted || !answer.text || answer.text->empty())
        return std::nullopt;
    return answer.text;
}

// Depth goes back to 0 when calls are balanced, while uses keeps growing: on, on, off, off ends at
// depth 0 with 2 uses.
void ScriptedFeedback::setWaitCursor(bool waiting) {
    waitCursorDepth_ += waiting ? 1 : -1;
    if (waiting)
        ++waitCursorUses_;
}

bool ScriptedFeedback::runWait(const std::string& doing, PendingJob& job) {
    waits_.push_back(doing);
    if (whileWaiting)
        whileWaiting();
    // Read after the hook, which may therefore set it. The job is left as it is, neither cancelled
    // nor waited for.
    if (stopWaiting)
        return false;
    job.waitUntilFinished();
    return true;
}

} // namespace hvdlk::test
