#pragma once

// The storage commands of the window's menu. Each runs on the window thread, asks and reports through the
// context's Feedback and catches every failure itself. Those that call the server refuse, before asking
// anything, an address that is neither an IP address nor a host name and a port that is not all digits.

#include "common/CommandContext.h"

namespace hvdlk::storage {

class GarbageCollectJobs;

inline constexpr const char* CONFIRM_OPERATION_TITLE = "Confirm Operation";
inline constexpr const char* CONFIRM_GARBAGE_COLLECTION_TITLE = "Confirm Garbage Collection";
inline constexpr const char* TARGET_SIZE_CONFIRMATION =
    "This will update the Daskel volume target size. It will also remove recording based rule responses from "
    "all rules in Halvorn. Do you want to proceed?";
inline constexpr const char* GARBAGE_COLLECTION_CONFIRMATION =
    "This will attempt to unlock all video by removing bookmarks and free up to 10% (minimum of 30GB) of a "
    "volume's disk space for Daskel's primary data storage volume. This may take a while depending on the size "
    "of the drive. Do you want to proceed?\n"
    "NOTE: THIS MAY DELETE UP TO 10% OF RECORDED VIDEO";
inline constexpr const char* REMOVE_ASSIGNMENTS_CONFIRMATION =
    "This will remove all assigned devices from the local recorder. Do you want to proceed?";
inline constexpr const char* OPERATION_CANCELLED = "Operation cancelled by user.";

// What the recorder does while the tool waits for it (the two removals may keep it busy for long), and what the
// tool says when the user stops waiting.
inline constexpr const char* REMOVING_RULE_RECORDINGS =
    "The recorder is removing the recording based rule responses from all rules.";
inline constexpr const char* STOPPED_WAITING_RULE_RECORDINGS =
    "Stopped waiting for the recorder. It may still remove the recording based rule responses. The volume target "
    "sizes were not changed.";
inline constexpr const char* REMOVING_ASSIGNMENTS = "The recorder is removing all assigned devices from the local "
                                                    "recorder.";
inline constexpr const char* STOPPED_WAITING_ASSIGNMENTS =
    "Stopped waiting for the recorder. It may still remove the assigned devices.";

// "Storage Target Size": removes the recording-based rule responses on the server, then sets every data
// volume's target size to the size of its disk.
void updateStorageSpaceAndStorageTargetSize(CommandContext& ctx);

// "Prepare Storage Volume": after the confirmation, starts the forced collection in the background and
// returns at once; its outcome arrives later through ctx.feedback, on the thread of `jobs`.
void garbageCollect(CommandContext& ctx, GarbageCollectJobs& jobs);
// garbageCollect with the collections of the context's `Session`.
void prepareStorageVolume(CommandContext& ctx);

// "Remove Assigned Devices": clears the local recorder's device assignments, on a ProServer only.
void removeRecorderAssignments(CommandContext& ctx);

} // namespace hvdlk::storage
