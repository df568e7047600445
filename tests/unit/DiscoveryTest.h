#pragma once

// The fixture of the discovery tests (discovery_test.cpp and its Linux-only part in posix/): the machine's disks,
// its file system, and the drive scan for the daemon configuration.

#include "MachinePlatform.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/TempSystemRoot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hvdlk::test {

class DiscoveryTest : public ::testing::Test {
protected:
    TempSystemRoot root;
    MachineFileSystem files;
    ScriptedFeedback feedback;

    std::optional<std::string> scan() { return findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME); }
};

} // namespace hvdlk::test
