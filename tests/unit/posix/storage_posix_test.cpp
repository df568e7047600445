// The storage command tests that hold only on the Linux stand-in of the platform, each for something Windows does
// otherwise. Built into storage_test on Linux only.
//   - The stand-in reads the 8-bit code page as windows-1252 without the five bytes it leaves undefined (0x81,
//     0x8D, 0x8F, 0x90, 0x9D) and refuses them; Windows' own code page 1252 maps them to the control characters of
//     the same number, so a file holding one is read and written back unchanged there (win32_platform_test shows
//     every byte round-trip).
//   - A maker entry that is a file is refused in the stand-in's words ("Not a directory"); Windows says it in its
//     own, whose wording differs between Windows and Wine.
//   - The maker folders "kelvra" and "Kelvra" are two folders on Linux; on Windows, whose file names ignore case,
//     they are one.

#include "tests/unit/StorageTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hvdlk::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(VolumeFiles, AFailingLineLeavesTheWholeFileUnchanged) {
    const std::string good = "<Path>E:\\V</Path>\n<TargetSize>0</TargetSize>\n";
    const struct {
        std::string content;
        std::string failure;
    } cases[] = {
        {"<TargetSize>0</TargetSize>\n<Path>E:\\V</Path>\n",
         "Line 1 of " + file + " sets a TargetSize before any <Path> line names its drive."},
        {"<Volume>\n<TargetSize>unclosed\n<Path>E:\\V</Path>\n",
         "Line 2 of " + file + " sets a TargetSize before any <Path> line names its drive."},
        {good + "<DataPath>F:\\x</DataPath>\n",
         "Line 3 of " + file + " contains \"Path\" but no <Path> that names a drive."},
        {good + "<Path>Video</Path>\n",
         "'C:\\Windows\\System32\\fsutil.exe volume diskfree Video</Path>:' ended with exit status 1."},
        {good + "<Path>G:\\x</Path>\n", "The output of fsutil for G: gives no whole number of bytes: \"a\"."},
        {"<Path>H:\\x</Path>\n<TargetSize>7</TargetSize>\n",
         "The output of fsutil for H: gives no whole number of bytes: \"1 000 204 881 920 (237.8 GB)\"."},
        {good + "<Name>\x81</Name>\n", "No mapping for the byte 0x81"},
    };
    for (const auto& c : cases) {
        machine.root.writeFile(file, c.content);
        EXPECT_THAT(failureOf([&] { storage::parseAndUpdateMvConfig(machine.platform, file); }),
                    ::testing::StartsWith(c.failure));
        EXPECT_EQ(machine.root.readFile(file), c.content);
    }
}

TEST_F(TargetSizeTask, ALocatorThatIsMissingOrNamesNoFolderEndsTheTask) {
    EXPECT_THAT(run(), ::testing::HasSubstr("DataStore.mvlocate"));
    machine.root.writeFile(locator, "<DataStore>\r\n</DataStore>\r\n");
    EXPECT_EQ(run(), "Paths not found in config file.");
    machine.root.writeFile(locator, "<Path> E:\\Video </Path>\r\n");
    machine.root.writeFile("E:\\Video\\v.mvconfig", volume);
    EXPECT_EQ(run(), "mvconfig file not found in  E:\\Video .");
    // A byte the code page does not define fails the locator as a whole; no volume file is looked for.
    machine.root.writeFile(locator, "<Path>E:\\Vid\x81o</Path>\r\n<Path>E:\\Video</Path>\r\n");
    machine.root.writeFile("E:\\Video\\v.mvconfig", volume);
    EXPECT_EQ(run(), "No mapping for the byte 0x81 at position 12 in the code page windows-1252");
    EXPECT_EQ(machine.root.readFile("E:\\Video\\v.mvconfig"), volume);
}

TEST_F(StorageTargetSizeCommand, LocalFailuresAreShownTwiceBehindTheirPrefix) {
    const struct {
        std::function<void(SimulatedMachine&)> arrange;
        std::string error;
    } cases[] = {
        {[](SimulatedMachine& m) { m.root.writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", "<Paths/>\r\n"); },
         "Paths not found in config file."},
        {[](SimulatedMachine& m) { m.root.writeFile("E:\\Video\\v.mvconfig", "<Name/>\n<DataPath>E:\\</DataPath>"); },
         "Line 2 of E:\\Video\\v.mvconfig contains \"Path\" but no <Path> that names a drive."},
        {[](SimulatedMachine& m) {
             m.root.writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", "<Path>E:\\Video\x90</Path>\r\n");
         },
         "No mapping for the byte 0x90 at position 14 in the code page windows-1252"},
        // A size written in blank-separated groups is never cut to its first group.
        {[](SimulatedMachine& m) {
             installFsutil(m, {{"E:", fsutilOutput("1 000 204 881 920")}});
         },
         "The output of fsutil for E: gives no whole number of bytes: \"1 000 204 881 920 (237.8 GB)\"."},
        // The program-folder search itself fails (last: the file stays).
        {[](SimulatedMachine& m) { m.root.writeFile("C:\\Program Files\\A Kelvra", ""); },
         "Not a directory: 'C:\\Program Files\\A Kelvra'"},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange(machine);
        feedback = ScriptedFeedback();
        feedback.answerYes();
        run();
        const std::string text = "An error occurred: " + c.error;
        EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), snackbar(text), error(text)));
    }
    EXPECT_EQ(server->requests().size(), 5u);
}

TEST_F(RemoveAssignedDevices, OnAStorageEditionOrWithoutInstallationOnlyTheSnackbarIsShown) {
    for (const char* edition : {"", "C:\\ProgramData\\Kelvra\\Storage", "C:\\ProgramData\\kelvra\\ProServer"}) {
        if (*edition)
            machine.root.makeFolder(edition);
        feedback = ScriptedFeedback();
        run();
        EXPECT_THAT(feedback.shown(),
                    ElementsAre(Shown{Kind::Snackbar, "", "Operation can only be performed on a Hv ProServer"}))
            << edition;
    }
    EXPECT_THAT(server->requests(), IsEmpty());
}

TEST_F(RemoveAssignedDevices, FailuresShowTwoDifferentWordings) {
    const std::string hint = " - Please check your username and password and permissions.";
    const struct {
        std::function<void(RemoveAssignedDevices&)> arrange;
        bool asks;
        std::string error;
    } cases[] = {
        {[](RemoveAssignedDevices& t) { t.site.password = "wrong"; }, true, "Status code: 403: Forbidden" + hint},
        {[](RemoveAssignedDevices& t) { t.machine.root.writeFile("C:\\ProgramData\\A Kelvra", ""); }, false,
         "Not a directory: 'C:\\ProgramData\\A Kelvra'"},
    };
    machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
    for (const auto& c : cases) {
        c.arrange(*this);
        feedback = ScriptedFeedback();
        if (c.asks)
            feedback.answerYes();
        run();
        std::vector<Shown> expected;
        if (c.asks)
            expected.push_back(confirmation());
        expected.push_back(
            {Kind::Snackbar, "", "An error occurred while trying to remove recorder assignments: " + c.error});
        expected.push_back({Kind::Error, "Error", "An error occurred while removing recorder assignments: " + c.error});
        EXPECT_EQ(feedback.shown(), expected);
    }
}

} // namespace
} // namespace hvdlk::storage
