// The discovery test that needs a symbolic link to a folder made by the test: MinGW's std::filesystem makes none
// ("function not implemented"), and under Wine 8 CreateSymbolicLinkW reports success without making one. The
// Win32 backend's walk is shown to pass links over in win32_platform_test, on a tree its Wine prefix holds.
// Built into discovery_test on Linux only.

#include "tests/unit/DiscoveryTest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace hvdlk {
namespace {

using test::DiscoveryTest;

TEST_F(DiscoveryTest, DriveScanDoesNotFollowLinksAndShowsTheWaitCursorThroughout) {
    root.writeFile("C:\\Elsewhere\\VmsDaemonConfig.cfg", "");
    root.makeFolder("C:\\Program Files\\Morvane");
    std::filesystem::create_directory_symlink(root.host("C:\\Elsewhere"), root.host("C:\\Program Files\\Morvane\\l"));
    EXPECT_EQ(scan(), std::nullopt);
    EXPECT_EQ(feedback.waitCursorUses(), 1);
    EXPECT_EQ(feedback.waitCursorDepth(), 0);
    EXPECT_TRUE(feedback.shown().empty());
}

} // namespace
} // namespace hvdlk
