#pragma once

// A Feedback whose dialogs answer from a script, in order, and which records everything shown, so a
// command test sees exactly what a user would see.

#include "common/Feedback.h"

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hvdlk::test {

struct Shown {
    enum class Kind { Snackbar, Error, ErrorWithCancel, Success, Confirmation, Input, PasswordInput, FolderChooser };
    Kind kind;
    std::string title;
    std::string text;
    // Which message it is, for snackbars and error and success dialogs; a second showing of one is a repeat.
    std::optional<Msg> id = std::nullopt;
    bool repeat = false;

    bool operator==(const Shown& other) const {
        return kind == other.kind && title == other.title && text == other.text;
    }
};

std::string describe(const Shown& shown);
// A snackbar's or error dialog's text as the user sees it: with the permission hint when it holds "403" (as a
// random port may).
std::string asShown(const std::string& text);
// Readable failure output for what the user was shown.
void PrintTo(const Shown& shown, std::ostream* out);

class ScriptedFeedback : public Feedback {
public:
    // Answers, consumed in order by the dialogs that need one. An error dialog with OK alone and a
    // success dialog take no answer.
    ScriptedFeedback& answerYes() { return push(Answer{true, {}}); }
    ScriptedFeedback& answerNo() { return push(Answer{false, {}}); } // also Cancel, Escape, closing
    ScriptedFeedback& answerText(const std::string& text) { return push(Answer{true, text}); }
    ScriptedFeedback& answerCancel() { return push(Answer{false, {}}); }
    ScriptedFeedback& answerFolder(const std::string& folder) { return push(Answer{true, folder}); }

    // Runs while a dialog that needs an answer is open, before it is answered: the world may change meanwhile.
    std::function<void(const Shown&)> whileAsking;
    // While the tool waits for the recorder: runs first (the job has started), and then the user stops waiting
    // when stopWaiting is set; otherwise the wait lasts until the job ends.
    std::function<void()> whileWaiting;
    bool stopWaiting = false;
    // What each wait for the recorder said the recorder was doing, in order.
    const std::vector<std::string>& waits() const { return waits_; }

    const std::vector<Shown>& shown() const { return shown_; }
    // The key of every question asked (confirmations, inputs, folders), in order.
    const std::vector<Question>& questions() const { return questions_; }
    std::vector<std::string> texts(Shown::Kind kind) const;
    // The messages raised, each once (a failure shown twice counts once), in order.
    std::vector<Msg> messageIds() const;
    bool allAnswersUsed() const { return answers_.empty(); }
    int waitCursorDepth() const { return waitCursorDepth_; }
    int waitCursorUses() const { return waitCursorUses_; }

protected:
    void presentSnackbar(const Raised& raised, const std::string& text) override;
    bool runErrorDialog(const Raised& raised, const std::string& title, const std::string& text,
                        bool withCancel) override;
    void runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) override;
    bool runConfirmation(Question question, const std::string& title, const std::string& text) override;
    std::optional<std::string> runInputDialog(Question question, const std::string& title, const std::string& text,
                                              bool isPassword) override;
    std::optional<std::string> runFolderChooser(Question question, const std::string& caption) override;
    void setWaitCursor(bool waiting) override;
    bool runWait(const std::string& doing, PendingJob& job) override;

private:
    struct Answer {
        bool accepted;
        std::optional<std::string> text;
    };
    ScriptedFeedback& push(Answer answer) {
        answers_.push_back(std::move(answer));
        return *this;
    }
    Answer next(const Shown& asking);

    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
    std::vector<Question> questions_;
    std::vector<std::string> waits_;
    int waitCursorDepth_ = 0;
    int waitCursorUses_ = 0;
};

} // namespace hvdlk::test
