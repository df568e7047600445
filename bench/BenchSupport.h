#pragma once

// Helpers shared by the benchmarks: a temporary folder, running another program and timing it, reading
// and writing whole files.

#include "common/Feedback.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::bench {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ChildRun {
    double seconds = 0; // from just before the start to just after the end was seen
    std::string output; // standard output, when captured
};

// Runs a program (looked up in PATH when the name has no "/") with standard input from /dev/null and
// standard error inherited; extraEnvironment entries ("NAME=value") are added to this process's own
// environment, replacing any of the same name.
// Throws std::runtime_error when it cannot start or does not end with exit status 0.
ChildRun runChild(const std::vector<std::string>& arguments, bool captureOutput = false,
                  const std::vector<std::string>& extraEnvironment = {});

// Feedback that shows nothing and answers no question: the measured code runs without a window.
class SilentFeedback : public Feedback {
protected:
    void presentSnackbar(const Raised&, const std::string&) override {}
    bool runErrorDialog(const Raised&, const std::string&, const std::string&, bool) override { return false; }
    void runSuccessDialog(const Raised&, const std::string&, const std::string&) override {}
    bool runConfirmation(Question, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> runInputDialog(Question, const std::string&, const std::string&, bool) override {
        return {};
    }
    std::optional<std::string> runFolderChooser(Question, const std::string&) override { return {}; }
    void setWaitCursor(bool) override {}
    bool runWait(const std::string&, PendingJob& job) override {
        job.waitUntilFinished();
        return true;
    }
};

void writeWholeFile(const std::string& path, const std::string& bytes);
std::string readWholeFile(const std::string& path);

} // namespace hvdlk::bench
