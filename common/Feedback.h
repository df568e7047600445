#pragma once

// Every rule of the tool's messages, confirmations and prompts. The window presents them through the
// protected hooks (real dialogs); tests present them through a scripted fake that records every text.

#include "common/CancelToken.h"
#include "common/Message.h"
#include "common/PendingJob.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hvdlk {

// Which answer a question asks for. The window shows the question's text; a presentation that answers from what
// was given up front (the console) goes by this, never by the text or a file's name.
enum class Question {
    // Confirmations.
    AddBridgeUser,
    CloseAdminPanel,
    ChangeTargetSizes,
    CollectGarbage,
    RemoveAssignments,
    // What the Configuration command asks for.
    Role,
    BridgeUser,
    BridgePassword,
    RepeatedBridgePassword,
    // Folders asked for when a search finds nothing.
    DaskelFolder,
    LoggerFolder,
    RecorderProgramFolder,
    DataStoreFolder,
    // What a restore takes back, and how: the run, whether a file changed since is overwritten, whether the service
    // is restarted. Given up front only.
    RunToRestore,
    OverwriteChangedFiles,
    RestartService,
};

class Feedback {
public:
    static constexpr const char* PERMISSION_HINT = " - Please check your username and password and permissions.";

    virtual ~Feedback() = default;

    // Every message names what it is (`id`): the window shows its text, the console writes its code and kind.
    void showSnackbar(Msg id, const std::string& message);
    // How a command reports a failure: the snackbar, then the error dialog, with the same text. One message.
    void showFailure(Msg id, const std::string& message);
    // The same with the snackbar worded otherwise than the dialog. One message, the dialog's.
    void showFailure(Msg id, const std::string& snackbarText, const std::string& dialogText);
    // A failure told twice the other way round: the error dialog, then (once it is closed) the snackbar with its
    // own text. One message, the dialog's.
    void showErrorThenSnackbar(Msg id, const std::string& dialogText, const std::string& snackbarText);
    // True for OK, false for Cancel (only offered when continueButton is set).
    bool showError(Msg id, const std::string& message, bool continueButton = false, const std::string& title = "Error");
    bool showSuccess(Msg id, const std::string& message, const std::string& title = "Success");
    void showFileNotFoundError(const std::string& filepath);
    // True only for Yes.
    bool confirmAction(Question question, const std::string& title, const std::string& text);
    // False, after an error dialog, when input has fewer than length characters.
    bool ValidateLength(const std::string& input, std::size_t length, const std::string& inputName);
    // Asks until the answer is long enough; nothing when the user cancels.
    std::optional<std::string> promptUserForInput(Question question, const std::string& title,
                                                  const std::string& message, std::size_t minLength,
                                                  bool isPassword = false);
    // Says that a file was not found and offers a folder chooser; the chosen folder (with "/"
    // separators), or nothing.
    std::optional<std::string> promptDirectory(Question question, const std::string& directoryName);
    // What a search found, used without asking; otherwise promptDirectory(missing), giving fileName in the
    // chosen folder, or the folder itself when fileName is empty. Nothing when the user cancels.
    std::optional<std::string> foundOrChosen(Question question, std::optional<std::string> found,
                                             const std::string& missing, const std::string& fileName = {});

    static constexpr const char* WAITING_TITLE = "Waiting for the recorder";

    // Runs job on a thread of its own while the user is told what the recorder is doing (`doing`), how long the
    // tool has waited for its answer, and may stop waiting; the window keeps answering meanwhile. A failure of
    // job is thrown here. False when the user stopped waiting: then job's token is cancelled (nothing more is
    // sent) and this returns at once, while job ends on its own thread (a connect or a handshake in progress
    // cannot always be broken off); the recorder may still carry the job out. Whatever job does after that,
    // its failure included, reaches no one, so job must own everything it uses (capture by value) and report
    // nothing itself. Its end is awaited when this object goes.
    bool waitForRecorder(const std::string& doing, std::function<void(const CancelToken&)> job);
    // What the wait shows after `waited`: "{doing}\nTime waited: 1:05".
    static std::string waitingText(const std::string& doing, std::chrono::seconds waited);

    // The wait cursor for the lifetime of this object.
    class WaitCursor {
    public:
        explicit WaitCursor(Feedback& feedback) : feedback_(feedback) { feedback_.setWaitCursor(true); }
        ~WaitCursor() { feedback_.setWaitCursor(false); }
        WaitCursor(const WaitCursor&) = delete;
        WaitCursor& operator=(const WaitCursor&) = delete;

    private:
        Feedback& feedback_;
    };

    // The text with the permission hint appended when it mentions "403".
    static std::string withPermissionHint(const std::string& message);

    // The answer to a question given up front, looked at without asking or showing anything: what the console
    // was given on its command line. The window has none; it asks when the question comes.
    virtual std::optional<std::string> givenAnswer(Question /*question*/) const { return std::nullopt; }
    // How the user answers yes to the confirmation `question` the next time, in words that follow "to do it, ": the
    // window asks it, the console takes it from its flag.
    virtual std::string howToAnswerYes(Question /*question*/) const { return "answer Yes when asked"; }
    // Whether a secret given up front (a password) equals `value`, compared without showing or handing out either;
    // nothing when none was given.
    virtual std::optional<bool> givenSecretMatches(Question /*question*/, const std::string& /*value*/) const {
        return std::nullopt;
    }

protected:
    // What the presentation is given with each text: which message it is, and whether it is the second showing of
    // one message (a failure the window shows twice), which a presentation that keeps one record of each message
    // passes over.
    struct Raised {
        Msg id;
        bool repeat = false;
    };

    virtual void presentSnackbar(const Raised& raised, const std::string& text) = 0;
    virtual bool runErrorDialog(const Raised& raised, const std::string& title, const std::string& text,
                                bool withCancel) = 0;
    virtual void runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) = 0;
    virtual bool runConfirmation(Question question, const std::string& title, const std::string& text) = 0;
    // The text typed, or nothing for Cancel, Escape or closing.
    virtual std::optional<std::string> runInputDialog(Question question, const std::string& title,
                                                      const std::string& text, bool isPassword) = 0;
    // The chosen folder, or nothing.
    virtual std::optional<std::string> runFolderChooser(Question question, const std::string& caption) = 0;
    virtual void setWaitCursor(bool waiting) = 0;
    // Shows the wait for job (see waitForRecorder) until it finishes (true) or the user stops waiting (false);
    // once the user has stopped waiting it returns without waiting for job.
    virtual bool runWait(const std::string& doing, PendingJob& job) = 0;

private:
    // The threads of the jobs whose wait the user stopped, still ending on their own. They belong to the object
    // whose wait was stopped (a copy starts with none), which waits for them when it goes: no job may run on
    // while the program ends, when the TLS library's own state goes away under it.
    class StoppedJobs {
    public:
        StoppedJobs() = default;
        StoppedJobs(const StoppedJobs&) {}
        StoppedJobs& operator=(const StoppedJobs&) { return *this; }
        ~StoppedJobs();
        // Also lets go of the jobs already over.
        void add(std::thread thread, std::shared_ptr<const PendingJob> job);

    private:
        struct Stopped {
            std::thread thread;
            std::shared_ptr<const PendingJob> job;
        };
        std::vector<Stopped> stopped_;
    };
    StoppedJobs stopped_;
};

} // namespace hvdlk
