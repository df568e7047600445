#pragma once

// The console's presentation of the commands' messages and questions: each message a line with its kind
// (or kept for the JSON result), questions answered from the options given up front or asked on the terminal,
// and what the commands note they made gathered for the result.

#include "common/Feedback.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::cli {

struct Message {
    std::string kind; // "info", "success", "error"
    std::string title;
    std::string text;
};

// The answers given on the command line.
struct Answers {
    bool yes = false;
    std::optional<std::string> daskelFolder; // where VmsDaemonConfig.cfg lies
    std::optional<std::string> loggerFolder; // where DaemonLogger.xml lies
    std::optional<std::string> role;
    std::optional<std::string> bridgeUser;
    std::optional<std::string> bridgePassword;
};

struct VolumeTarget {
    std::string file;
    std::string bytes;
};

class ConsoleFeedback : public Feedback {
public:
    // Lines are printed as they come unless `quiet` (the JSON result then holds them). A person is asked only
    // when `terminal`. No message holds a password: the commands never put one in a text they show.
    ConsoleFeedback(Answers answers, bool quiet, bool terminal);

    const std::vector<Message>& messages() const { return messages_; }
    bool declined() const { return declined_; }
    bool completed() const { return completed_; }
    const std::vector<std::string>& filesChanged() const { return filesChanged_; }
    const std::optional<std::pair<std::string, std::string>>& bridgeUser() const { return bridgeUser_; }
    const std::optional<std::pair<std::string, std::int64_t>>& memoryLimit() const { return memoryLimit_; }
    const std::vector<VolumeTarget>& targetSizes() const { return targetSizes_; }

    void noteFileChanged(const std::string& path) override;
    void noteBridgeUser(const std::string& role, const std::string& user) override;
    void noteMemoryLimit(const std::string& service, std::int64_t limitMib) override;
    void noteTargetSize(const std::string& volumeFile, const std::string& bytes) override;
    void noteCompleted() override { completed_ = true; }

protected:
    void presentSnackbar(const std::string& text) override;
    bool runErrorDialog(const std::string& title, const std::string& text, bool withCancel) override;
    void runSuccessDialog(const std::string& title, const std::string& text) override;
    bool runConfirmation(Question question, const std::string& title, const std::string& text) override;
    std::optional<std::string> runInputDialog(Question question, const std::string& title, const std::string& text,
                                              bool isPassword) override;
    std::optional<std::string> runFolderChooser(Question question, const std::string& caption) override;
    void setWaitCursor(bool) override {}
    bool runWait(const std::string& doing, PendingJob& job) override;

private:
    void show(const std::string& kind, const std::string& title, const std::string& text);

    Answers answers_;
    bool quiet_;
    bool terminal_;
    std::vector<Question> asked_; // the questions answered from the options, each answered once
    std::vector<Message> messages_;
    bool declined_ = false;
    bool completed_ = false;
    std::vector<std::string> filesChanged_;
    std::optional<std::pair<std::string, std::string>> bridgeUser_;
    std::optional<std::pair<std::string, std::int64_t>> memoryLimit_;
    std::vector<VolumeTarget> targetSizes_;
};

} // namespace hvdlk::cli
