#pragma once

// The console's presentation of the commands' messages and questions: each message a line with its kind
// (or kept for the JSON result), and questions answered by their key from the options given up front, or asked on
// the terminal.

#include "cli/Console.h"
#include "commands/Commands.h"
#include "common/Feedback.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::cli {

struct Message {
    std::string code; // what kind of message it is, for scripts (common/Message.h)
    std::string kind; // "info", "success", "error"
    std::string title;
    std::string text;
};
// A message with the code and kind of `id`.
Message messageOf(Msg id, std::string title, std::string text);

// The answers given up front: --yes, and the values of the command's declared parameters by their question.
struct Answers {
    bool yes = false;
    const commands::Command* command = nullptr;
    std::map<Question, std::string> given;
};

class ConsoleFeedback : public Feedback {
public:
    // Lines are printed as they come unless `quiet` (the JSON result then holds them). A person is asked only
    // when the input is a terminal. No message holds a password: the commands never put one in a text they show.
    ConsoleFeedback(ConsoleIo& io, Answers answers, bool quiet);

    const std::vector<Message>& messages() const { return messages_; }
    bool declined() const { return declined_; }
    std::optional<std::string> givenAnswer(Question question) const override;
    // "give --force" for a question its command declares as a flag; "run with --yes" for any other confirmation.
    std::string howToAnswerYes(Question question) const override;
    std::optional<bool> givenSecretMatches(Question question, const std::string& value) const override;
    // A message of the console's own, kept and shown like the commands' messages.
    void say(Msg id, const std::string& text);
    // A wait for the recorder ends, as if the user had stopped waiting, once `stop` is cancelled.
    void stopWaitingWhen(CancelToken stop) { stop_ = std::move(stop); }

protected:
    void presentSnackbar(const Raised& raised, const std::string& text) override;
    bool runErrorDialog(const Raised& raised, const std::string& title, const std::string& text,
                        bool withCancel) override;
    void runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) override;
    bool runConfirmation(Question question, const std::string& title, const std::string& text) override;
    std::optional<std::string> runInputDialog(Question question, const std::string& title, const std::string& text,
                                              bool isPassword) override;
    std::optional<std::string> runFolderChooser(Question question, const std::string& caption) override;
    void setWaitCursor(bool) override {}
    bool runWait(const std::string& doing, PendingJob& job) override;

private:
    // One record of each message: the second showing of a failure the window shows twice is passed over. Its kind
    // is what the message means, however the window shows it.
    void show(const Raised& raised, const std::string& title, const std::string& text);
    // The answer given to the parameter that `question` asks for (directly, or as its repetition).
    std::optional<std::string> answerTo(Question question) const;
    // For a question with an answer given up front: that answer the first time it is asked, none after. Nothing
    // for a question without one.
    std::optional<std::optional<std::string>> givenOnce(Question question);

    ConsoleIo& io_;
    Answers answers_;
    bool quiet_;
    std::vector<Question> asked_; // the questions answered from the options, each answered once
    std::vector<Message> messages_;
    bool declined_ = false;
    CancelToken stop_;
};

} // namespace hvdlk::cli
