#pragma once

#include "common/ChangeJournal.h"
#include "common/Feedback.h"
#include "common/OperationError.h"
#include "common/Outcome.h"
#include "common/Session.h"
#include "common/SiteInfo.h"
#include "platform/ObservedFileSystem.h"
#include "platform/Platform.h"

#include <functional>
#include <memory>

namespace hvdlk {

// What a command works with: where it reports and asks, the machine, the four fields as they stood when the
// command started, what outlives the run, and the outcome it fills. The machine's files are seen through an
// ObservedFileSystem: a file given its own bytes again is left alone, and every file replaced goes into the
// outcome with its bytes before and after.
struct CommandContext {
    CommandContext(Feedback& feedback, Platform& machine, SiteInfo site);
    // The platform refers to the context's own file system.
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    Feedback& feedback;

private:
    ObservedFileSystem files_;

public:
    Platform platform;
    SiteInfo site;
    // False for a dry run: the recorder is only read (the connection test), and nothing is made or removed
    // on it; the platform given then records changes instead of making them.
    bool changeRecorder = true;
    // For runs repeated unattended (the console, from scripts): a command whose effect is already in place leaves
    // it as it is and says so, rather than asking for it and making it again.
    bool convergent = false;
    std::shared_ptr<Session> session = std::make_shared<Session>();
    // Shared: a command's background part (a collection) completes it after the command has returned.
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    // Where the run's changes are recorded as they happen: every file replaced goes there by itself, and each
    // request that changes the recorder is told through the two calls below. None: not recorded.
    ChangeJournal* journal = nullptr;

    // Nothing is changed: neither on the recorder nor on the machine, whose platform only records.
    bool dryRun() const { return !changeRecorder; }

    // Sends one request that changes the recorder, between its two records, and lists it in the outcome once it was
    // answered: `send` gives the answer's status, or throws the failure, which is recorded and passed on. Nothing is
    // sent when it cannot be recorded.
    template <typename Send> void sendRecorded(const RecorderRequest& request, Send&& send) {
        requestSending(request);
        try {
            const int status = send();
            requestAnswered(request, status);
        } catch (const std::exception& error) {
            const auto* failed = dynamic_cast<const OperationError*>(&error);
            requestAnswered(request, failed ? failed->httpStatus() : 0, codeOf(error, Msg::Failed));
            throw;
        }
        outcome->recorderRequests.push_back(request);
    }
    // In a dry run: a request the run would send, listed in the outcome as such.
    void wouldSend(const RecorderRequest& request) { outcome->recorderRequests.push_back(request); }
    // A request sent in the background (a collection), whose answer comes after the command has returned: recorded
    // and listed now; the function given back records its answer (the journal outlives the command).
    std::function<void(int status, Msg failure)> sendingInBackground(const RecorderRequest& request);

private:
    void requestSending(const RecorderRequest& request) {
        if (journal)
            journal->requestSending(request);
    }
    void requestAnswered(const RecorderRequest& request, int status, Msg failure = Msg::Failed);
};

} // namespace hvdlk
