/*
 * Checks how the configuration file and the installation folders are found on a drive tree. Each
 * test builds files and folders under a temporary system root, then calls scan() or a find
 * function and compares the path it gives back, with std::nullopt standing for nothing found.
 * Several tests grow the tree step by step: an entry added later has to change the earlier answer,
 * so the order of writes and checks matters. Tables of cases build a fresh root per case, so no
 * case sees another's entries.
 */
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/unit/DiscoveryTest.h"

#include <gtest/gtest.h>

namespace hvdlk {
namespace {

using test::DiscoveryTest;
using test::TempSystemRoot;

TEST_F(DiscoveryTest, DriveScanTakesTheFirstDriveInAlphabeticalOrder) {
    // D: is alone at first and is found; C:, written second, then wins, so the drive letter
    // decides and not the order of creation.
    root.writeFile("D:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg", "");
    EXPECT_EQ(scan(), "D:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg");
    root.writeFile("C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg", "");
    EXPECT_EQ(scan(), VMS_DAEMON_CONFIG_PATH);
}

TEST_F(DiscoveryTest, DriveScanIsTopDownAndDepthFirst) {
    // The match under a lies two folders deeper than the one under b. A walk level by level would
    // give b, so the expected answer holds only for a depth-first walk.
    root.writeFile("C:\\Program Files\\Morvane\\a\\deep\\deeper\\VmsDaemonConfig.cfg", "");
    root.writeFile("C:\\Program Files\\Morvane\\b\\VmsDaemonConfig.cfg", "");
    EXPECT_EQ(scan(), "C:\\Program Files\\Morvane\\a\\deep\\deeper\\VmsDaemonConfig.cfg");
    // A folder's own files come before its subfolders, so this copy beats both deeper ones.
    root.writeFile("C:\\Program Files\\Morvane\\VmsDaemonConfig.cfg", "");
    EXPECT_EQ(scan(), "C:\\Program Files\\Morvane\\VmsDaemonConfig.cfg");
}

TEST_F(DiscoveryTest, OnEachDriveTheServersOwnFileComesBeforeAnyOtherCopy) {
    const std::string morvane = "\\Program Files\\Morvane\\";
    const std::string live = morvane + "Morvane Daskel Server\\VmsDaemonConfig.cfg";
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::optional<std::string> found;
    } cases[] = {
        // A backup listed before the server's folder.
        {{"C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg", "C:" + live}, {}, "C:" + live},
        // A copy directly in the root, which the walk looks at first.
        {{"C:" + morvane + "VmsDaemonConfig.cfg", "C:" + live}, {}, "C:" + live},
        // What is no file of exactly that name in the server's folder does not count; the walk decides.
        {{"C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg"},
         {"C:" + live},
         "C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg"},
        {{"C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg",
          "C:" + morvane + "Morvane Daskel Server\\vmsdaemonconfig.cfg"},
         {},
         "C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg"},
        // Drive by drive: the first drive's walk comes before a later drive's server folder.
        {{"C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg", "D:" + live},
         {},
         "C:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg"},
        {{"D:" + morvane + "Backup 2023\\VmsDaemonConfig.cfg", "D:" + live}, {"C:" + morvane}, "D:" + live},
    };
    for (const auto& c : cases) {
        TempSystemRoot fresh;
        for (const auto& file : c.files)
            fresh.writeFile(file, "");
        // Made after the files: in the third case this puts a folder at the very path of the
        // server's file, which must not count as the file.
        for (const auto& folder : c.folders)
            fresh.makeFolder(folder);
        EXPECT_EQ(scan(), c.found) << testing::PrintToString(c.files);
        // The scan has to undo each wait cursor it sets. feedback is shared by the cases, so one
        // left over would also show in the cases after it.
        EXPECT_EQ(feedback.waitCursorDepth(), 0);
    }
}

TEST_F(DiscoveryTest, DriveScanMatchesFileNamesExactlyAndOnlyFiles) {
    root.writeFile("C:\\Program Files\\Morvane\\x\\vmsdaemonconfig.cfg", "");
    root.makeFolder("C:\\Program Files\\Morvane\\y\\VmsDaemonConfig.cfg");
    root.writeFile("C:\\Program Files\\Other\\VmsDaemonConfig.cfg", "");
    root.makeFolder("E:\\");
    EXPECT_EQ(scan(), std::nullopt);
}

TEST_F(DiscoveryTest, WithoutDrivesTheScanFindsNothing) {
    EXPECT_EQ(scan(), std::nullopt);
}

TEST_F(DiscoveryTest, EditionFoldersAreJudgedByExactNamesUnderMakerFolders) {
    // ProServer is preferred over Storage within one maker folder, but the first maker folder that
    // holds either decides: B Kelvra\Storage is taken before C Kelvra\ProServer, so pro is false
    // there.
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> program;
        bool pro;
    } cases[] = {
        {{"Kelvra\\ProServer", "Kelvra\\Storage"}, "C:\\Program Files\\Kelvra\\ProServer", true},
        {{"Kelvra\\Storage"}, "C:\\Program Files\\Kelvra\\Storage", false},
        {{"The Kelvra Group\\Storage"}, "C:\\Program Files\\The Kelvra Group\\Storage", false},
        {{"kelvra\\ProServer"}, std::nullopt, false},
        {{"Kelvra\\ProServer2", "Kelvra\\storage"}, std::nullopt, false},
        {{"A Kelvra\\Other", "B Kelvra\\Storage", "C Kelvra\\ProServer"},
         "C:\\Program Files\\B Kelvra\\Storage",
         false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempSystemRoot fresh;
        fresh.makeFolder("C:\\Program Files");
        fresh.makeFolder("C:\\ProgramData");
        for (const auto& folder : c.folders) {
            fresh.makeFolder("C:\\Program Files\\" + folder);
            fresh.makeFolder("C:\\ProgramData\\" + folder);
        }
        EXPECT_EQ(findHvProgramFileDirectory(files), c.program) << testing::PrintToString(c.folders);
        EXPECT_EQ(checkIfPro(files), c.pro) << testing::PrintToString(c.folders);
    }
}

TEST_F(DiscoveryTest, AMakerEntryThatCannotBeListedFailsUnlessAnEarlierOneDecided) {
    // The name contains Kelvra, so the entry counts as a maker's, but being a file it cannot be
    // listed.
    root.writeFile("C:\\Program Files\\Kelvra.txt", "not a folder");
    root.writeFile("C:\\ProgramData\\Kelvra.txt", "not a folder");
    EXPECT_THROW(findHvProgramFileDirectory(files), PlatformError);
    EXPECT_THROW(checkIfPro(files), PlatformError);
    // A Kelvra sorts before Kelvra.txt and settles the answer, so the entry that fails is not
    // reached.
    root.makeFolder("C:\\Program Files\\A Kelvra\\ProServer");
    EXPECT_EQ(findHvProgramFileDirectory(files), "C:\\Program Files\\A Kelvra\\ProServer");
}

TEST_F(DiscoveryTest, MissingProgramFoldersMeanNoInstallation) {
    EXPECT_EQ(findHvProgramFileDirectory(files), std::nullopt);
    EXPECT_FALSE(checkIfPro(files));
}

TEST_F(DiscoveryTest, DataStoreFolderNeedsItsLocator) {
    EXPECT_EQ(findMvConfigFileDirectory(files), std::nullopt);
    // The folder alone is not enough; the answer changes once DataStore.mvlocate lies in it.
    root.makeFolder("C:\\MorvaneConfig");
    EXPECT_EQ(findMvConfigFileDirectory(files), std::nullopt);
    root.writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", "");
    EXPECT_EQ(findMvConfigFileDirectory(files), "C:\\MorvaneConfig");
}

} // namespace
} // namespace hvdlk
