#pragma once

// Every command of the tool, described once: the window makes its menu and buttons from this list, the console
// its verbs and their options. A new command is its own file in the folder of what it works on, and one entry
// here.

#include "common/CommandContext.h"

#include <vector>

namespace hvdlk::commands {

enum class Id {
    Configuration,
    PrepareStorageVolume,
    StorageTargetSize,
    RemoveAssignedDevices,
    ReduceMemoryUsage,
    Cleanup,
    Check,
};

// Where the window offers a command: in the menu of the Update button, or as a button of its own left or right of
// it; or not at all.
enum class Placement { Menu, LeftButton, RightButton, ConsoleOnly };

struct Command {
    Id id;
    // The window's text and the object name of its button (for a command with a button of its own).
    const char* windowText;
    Placement placement;
    const char* buttonName;
    // The console's verb and its help text.
    const char* verb;
    const char* help;
    // What the command needs and offers: the recorder (its address and administrator), a dry run, Daskel's files
    // (their folders when they are not found), a bridge user to make.
    bool reachesRecorder;
    bool hasDryRun;
    bool findsDaskelFiles;
    bool makesBridgeUser;
    // It only reads: its outcome is its findings (CheckItem), and it succeeds when every one is as the tool would
    // set it.
    bool onlyReads;
    void (*run)(CommandContext&);
};

// In the order of the window's menu and buttons.
const std::vector<Command>& all();
const Command& command(Id id);

} // namespace hvdlk::commands
