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
};

} // namespace hvdlk
