/*
 * Turns messages, questions and waits into calls on the presentation's hooks, adding the
 * permission hint to snackbars and error dialogs on the way; success texts, confirmations and
 * input prompts pass unchanged. The prompts build on the messages: a short answer raises an error
 * and asks again, a missing file raises one and then opens the folder chooser. waitForRecorder
 * runs a job on a second thread that shares its state with the waiting one, and that thread is
 * either joined there or handed to StoppedJobs.
 */
#include "common/Feedback.h"

#include "common/Text.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace hvdlk {

std::string Feedback::withPermissionHint(const std::string& message) {
    return text::contains(message, "403") ? message + PERMISSION_HINT : message;
}

void Feedback::showFailure(Msg id, const std::string& message) {
    showFailure(id, message, message);
}

void Feedback::showFailure(Msg id, const std::string& snackbarText, const std::string& dialogText) {
    // The snackbar is marked as the repeat although it comes first, so a presentation that keeps
    // one record of the message keeps the dialog's text.
    presentSnackbar({id, true}, withPermissionHint(snackbarText));
    runErrorDialog({id}, "Error", withPermissionHint(dialogText), false);
}

void Feedback::showErrorThenSnackbar(Msg id, const std::string& dialogText, const std::string& snackbarText) {
    runErrorDialog({id}, "Error", withPermissionHint(dialogText), false);
    presentSnackbar({id, true}, withPermissionHint(snackbarText));
}

void Feedback::showSnackbar(Msg id, const std::string& message) {
    presentSnackbar({id}, withPermissionHint(message));
}

bool Feedback::showError(Msg id, const std::string& message, bool continueButton, const std::string& title) {
    return runErrorDialog({id}, title, withPermissionHint(message), continueButton);
}

bool Feedback::showSuccess(Msg id, const std::string& message, const std::string& title) {
    runSuccessDialog({id}, title, message);
    return true;
}

void Feedback::showFileNotFoundError(const std::string& filepath) {
    showError(Msg::FileNotFound,
              "The file '" + filepath + "' was not found. Please check the directory or reinstall the software.");
}

bool Feedback::confirmAction(Question question, const std::string& title, const std::string& text) {
    return runConfirmation(question, title, text);
}

bool Feedback::ValidateLength(const std::string& input, std::size_t length, const std::string& inputName) {
    if (text::characterCount(input) >= length)
        return true;
    showError(Msg::TooShort, inputName + " must be at least " + std::to_string(length) + " characters long.");
    return false;
}

std::optional<std::string> Feedback::promptUserForInput(Question question, const std::string& title,
                                                        const std::string& message, std::size_t minLength,
                                                        bool isPassword) {
    // The length message names the prompt's third word ("unique", "password:").
    const std::vector<std::string> messageWords = text::words(message);
    // A message of one or two words has no third, so the length message then names it whole.
    const std::string checkWord = messageWords.size() >= 3 ? messageWords[2] : message;
    // A long enough answer or a cancel leaves the loop. Closing the length error does not: its
    // result is not looked at, and the question comes again.
    for (;;) {
        std::optional<std::string> answer = runInputDialog(question, title, message, isPassword);
        if (!answer)
            return std::nullopt;
        if (ValidateLength(*answer, minLength, checkWord))
            return answer;
    }
}

std::optional<std::string> Feedback::promptDirectory(Question question, const std::string& directoryName) {
    const std::string message = "The file " + text::withBackslashes(directoryName) +
                                " was not found. Press OK to manually select the directory.";
    if (!showError(Msg::FileNotFound, message, true))
        return std::nullopt;
    return runFolderChooser(question, "Select Directory");
}

std::optional<std::string> Feedback::foundOrChosen(Question question, std::optional<std::string> found,
                                                   const std::string& missing, const std::string& fileName) {
    if (found)
        return found;
    std::optional<std::string> folder = promptDirectory(question, missing);
    if (!folder || fileName.empty())
        return folder;
    return text::joinPath(*folder, fileName);
}

namespace {

// What the job's thread shares with the thread that waits for it, kept by both: the waiting thread may leave
// first.
struct RecorderJob {
    explicit RecorderJob(std::function<void(const CancelToken&)> job) : job(std::move(job)) {}
    std::function<void(const CancelToken&)> job;
    const CancelToken cancel;
    PendingJob pending;
    // Needs no lock: the worker writes it before it ends, and the waiting thread reads it after
    // the join.
    std::exception_ptr failure;
};

} // namespace

bool Feedback::waitForRecorder(const std::string& doing, std::function<void(const CancelToken&)> job) {
    const auto shared = std::make_shared<RecorderJob>(std::move(job));
    std::thread worker([shared] {
        try {
            shared->job(shared->cancel);
        } catch (...) {
            // An exception that left the thread's function would end the program, so it is kept
            // for the waiting thread to throw again.
            shared->failure = std::current_exception();
        }
        // The job's copies (the credentials among them) go as soon as it ends, not with the last of its holders.
        shared->job = nullptr;
        // Comes last, so that whoever sees the job finished and joins waits only for the thread to
        // return.
        shared->pending.finish();
    });
    // Once the user has stopped waiting, the job is cancelled and left to end by itself: waiting here for a
    // connect or a handshake to give up would freeze the window.
    const auto stop = [&] {
        shared->cancel.cancel();
        // A job already over is joined on the spot. One still running is handed on with a pointer
        // to `pending` that shares ownership of the whole RecorderJob, so the job's state outlives
        // this call.
        if (shared->pending.finished())
            worker.join();
        else
            stopped_.add(std::move(worker), std::shared_ptr<const PendingJob>(shared, &shared->pending));
    };
    bool waited = false;
    try {
        waited = runWait(doing, shared->pending);
    } catch (...) {
        shared->pending.clearListener();
        // Destroying a std::thread that is still joinable ends the program, so the worker must be
        // joined or handed over before the exception goes on.
        stop();
        throw;
    }
    // Nothing the job does from here on reaches the presentation.
    shared->pending.clearListener();
    if (!waited) {
        stop();
        return false;
    }
    worker.join();
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    return true;
}

void Feedback::StoppedJobs::add(std::thread thread, std::shared_ptr<const PendingJob> job) {
    for (auto it = stopped_.begin(); it != stopped_.end();) {
        // Joins finished jobs alone, so adding one does not wait for those still running. erase
        // gives the next entry, hence the step forward only in the other branch.
        if (it->job->finished()) {
            it->thread.join();
            it = stopped_.erase(it);
        } else {
            ++it;
        }
    }
    stopped_.push_back({std::move(thread), std::move(job)});
}

Feedback::StoppedJobs::~StoppedJobs() {
    // Each entry still holds a joinable thread, since add erases the ones it joins. The slowest
    // job decides how long this takes.
    for (Stopped& stopped : stopped_)
        stopped.thread.join();
}

std::string Feedback::waitingText(const std::string& doing, std::chrono::seconds waited) {
    const long long total = waited.count() < 0 ? 0 : waited.count();
    char time[32];
    // Hours appear from 3600 seconds on: 3599 gives "59:59", 3725 gives "1:02:05". A negative wait
    // was already raised to zero and gives "0:00".
    if (total >= 3600)
        std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(time, sizeof time, "%lld:%02lld", total / 60, total % 60);
    return doing + "\nTime waited: " + time;
}

} // namespace hvdlk
