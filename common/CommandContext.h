#pragma once

#include "common/Feedback.h"
#include "common/SiteInfo.h"
#include "platform/Platform.h"

namespace hvdlk {

// What a command of the window works with: where it reports and asks, the machine, and the four fields
// as they stood when the command started.
struct CommandContext {
    Feedback& feedback;
    Platform& platform;
    SiteInfo site;
    // False for a dry run: the recorder is only read (the connection test), and nothing is made or removed
    // on it; the platform given then records changes instead of making them.
    bool changeRecorder = true;

    // Nothing is changed: neither on the recorder nor on the machine, whose platform only records.
    bool dryRun() const { return !changeRecorder; }
};

} // namespace hvdlk
