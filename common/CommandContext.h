#pragma once

#include "common/Feedback.h"
#include "common/Outcome.h"
#include "common/Session.h"
#include "common/SiteInfo.h"
#include "platform/ObservedFileSystem.h"
#include "platform/Platform.h"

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

    // Nothing is changed: neither on the recorder nor on the machine, whose platform only records.
    bool dryRun() const { return !changeRecorder; }
};

} // namespace hvdlk
