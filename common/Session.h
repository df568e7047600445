#pragma once

// What outlives one run of a command: the bridge user the Configuration command made (kept for a later
// configuration file update) and the forced collections still running. The window keeps one for its lifetime;
// each run of the console has its own.

#include "common/CancelToken.h"

#include <string>

namespace hvdlk {

namespace storage {
class GarbageCollectJobs;
}

struct Session {
    std::string bridgeUser;
    std::string bridgePassword;
    // Where the Prepare Storage Volume command starts its collection; the session's owner keeps it.
    storage::GarbageCollectJobs* collections = nullptr;
    // Stops everything the run still waits for on the recorder: the console cancels it when a run outlives its
    // time limit. Every request of the run goes through an `HttpsSession` of this token or of a child of it.
    CancelToken cancel;
};

} // namespace hvdlk
