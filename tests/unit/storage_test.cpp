#include "tests/unit/StorageTest.h"

#include "common/OperationError.h"
#include "server/ConnectionUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::storage {
namespace {

using test::asShown;
using test::NO_FAILURE;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Child programs that answer from the test and record how they were started.
class FakePrograms : public ChildPrograms {
public:
    // Returned by run() as long as startFailure is empty. The exit status comes first and the
    // output second, so {0, text} is a successful run that printed text.
    ChildResult answer;
    // Takes precedence over answer: when set, run() throws it instead of returning, which stands
    // for a program that never started.
    std::optional<PlatformError> startFailure;
    // The three recorded fields hold the latest call only, because run() overwrites them. A test
    // that has to see several calls needs another kind of record.
    std::string program;
    std::vector<std::string> arguments;
    bool captured = false;

    // The call is recorded before the failure is thrown, so a test can still look at the program
    // and arguments of a start that failed.
    ChildResult run(const std::string& p, const std::vector<std::string>& a, bool captureOutput) override {
        program = p;
        arguments = a;
        captured = captureOutput;
        if (startFailure)
            throw *startFailure;
        return answer;
    }
};

// ---- The drive's size ----

TEST(DriveSize, ReadsTheSecondLineOfFsutilsOutputAsDigitsOfAnySize) {
    // The size is the text after the first colon of the second line, up to " (", with commas
    // dropped and leading zeros removed. "Total bytes : 1,2,3 (x): more" thus gives "123": the
    // comma grouping is not checked and the later colon does not count. In the second case the
    // free bytes on line one, 95041576960, must not be taken. The 27-digit case does not fit in 64
    // bits, which is why sizes are passed around as strings.
    const struct {
        std::string output;
        std::string size;
    } cases[] = {
        {fsutilOutput("255,369,801,728"), "255369801728"},
        {"Total # of free bytes        : 95041576960\nTotal # of bytes             : 255369801728\n", "255369801728"},
        {"free\nTotal bytes: 500", "500"},
        {"free\r\nTotal bytes : 1,2,3 (x): more\r\n", "123"},
        {fsutilOutput("123,456,789,012,345,678,901,234,567"), "123456789012345678901234567"},
        {fsutilOutput("000,042"), "42"},
        {fsutilOutput("0"), "0"},
        {"free\nTotal bytes : 500 (", "500"},
    };
    for (const auto& c : cases) {
        FakePrograms programs;
        programs.answer = {0, c.output};
        EXPECT_EQ(storage::getDriveSizeInBytes(programs, "E:"), c.size) << c.output;
    }
}

// The odd drive text holds blanks and further words on purpose. It must arrive unchanged as the
// third argument, neither trimmed nor split into more arguments.
TEST(DriveSize, RunsFsutilByItsFullPathWithTheDriveAsOneArgument) {
    FakePrograms programs;
    programs.answer = {0, fsutilOutput("1")};
    storage::getDriveSizeInBytes(programs, " E: and more");
    EXPECT_EQ(programs.program, "C:\\Windows\\System32\\fsutil.exe");
    EXPECT_THAT(programs.arguments, ElementsAre("volume", "diskfree", " E: and more"));
    // The size is parsed from the program's output, so the run has to ask for that output to be
    // captured.
    EXPECT_TRUE(programs.captured);
}

// A dry run lets the volume tool run only when it is asked for a size, names compared as Windows compares them.
TEST(DriveSize, OnlyTheSizeQuestionCountsAsReadingOnly) {
    const std::string fsutil = "C:\\Windows\\System32\\fsutil.exe";
    EXPECT_TRUE(storage::readsOnly(fsutil, {"volume", "diskfree", "E:"}));
    // Another folder and another letter case still count: only the file name at the end of the
    // path has to match, and the two command words are compared without regard to case.
    EXPECT_TRUE(storage::readsOnly("D:\\WINNT\\SYSTEM32\\FSUTIL.EXE", {"Volume", "DiskFree", "E:"}));
    EXPECT_FALSE(storage::readsOnly(fsutil, {"volume", "dismount", "E:"}));
    // The argument count must be exactly three. Neither a question without a drive nor one with
    // something after the drive passes as read-only.
    EXPECT_FALSE(storage::readsOnly(fsutil, {"volume", "diskfree"}));
    EXPECT_FALSE(storage::readsOnly(fsutil, {"volume", "diskfree", "E:", "x"}));
    // The right arguments are not enough, since the program itself has to be the volume tool.
    EXPECT_FALSE(storage::readsOnly("C:\\Windows\\System32\\format.com", {"volume", "diskfree", "E:"}));
}

TEST(DriveSize, FailsWithAClearTextForEveryOutputThatGivesNoWholeNumber) {
    const std::string prefix = "The output of fsutil for E:";
    // The first case has no usable size line either, yet the exit status is reported, so the
    // status is judged before the output. A single line, even one holding a number, counts as
    // having no size line. Signs and decimal points are refused because only digits and commas may
    // make up the value. With "500  (0.5 KB)" the two blanks before the bracket prevent the usual
    // cut, and the message then quotes the whole text, bracket included.
    const struct {
        int status;
        std::string output;
        std::string failure;
    } cases[] = {
        {1, "Error:  The device is not ready.\r\n",
         "'C:\\Windows\\System32\\fsutil.exe volume diskfree E:' ended with exit status 1."},
        {0, "Total bytes : 5", prefix + " has no line for the total size."},
        {0, "", prefix + " has no line for the total size."},
        {0, "free\nTotal bytes 5\n", prefix + " has no total size after a \":\" on its second line."},
        {0, fsutilOutput("lots"), prefix + " gives no whole number of bytes: \"lots\"."},
        {0, fsutilOutput("-5"), prefix + " gives no whole number of bytes: \"-5\"."},
        {0, fsutilOutput("12.5"), prefix + " gives no whole number of bytes: \"12.5\"."},
        {0, fsutilOutput("+5"), prefix + " gives no whole number of bytes: \"+5\"."},
        {0, "free\nTotal bytes :   \n", prefix + " gives no whole number of bytes: \"\"."},
        {0, "free\nTotal bytes : 5\xFF\n", prefix + " is not UTF-8 text."},
        // Digit groups separated by blanks: the text before the first blank is only a piece of the number.
        {0, fsutilOutput("1 000 204 881 920"),
         prefix + " gives no whole number of bytes: \"1 000 204 881 920 (237.8 GB)\"."},
        {0, "free\nTotal bytes : 500 bytes\n", prefix + " gives no whole number of bytes: \"500 bytes\"."},
        {0, "free\nTotal bytes : 500  (0.5 KB)\n", prefix + " gives no whole number of bytes: \"500  (0.5 KB)\"."},
    };
    for (const auto& c : cases) {
        FakePrograms programs;
        programs.answer = {c.status, c.output};
        // The whole message is compared, so a change of wording in the parser has to be made here
        // as well.
        EXPECT_EQ(failureOf([&] { storage::getDriveSizeInBytes(programs, "E:"); }), c.failure) << c.output;
    }
}

TEST(DriveSize, AProgramThatCannotStartFailsWithThePlatformsText) {
    FakePrograms programs;
    programs.startFailure = PlatformError("The system cannot find the file specified.");
    try {
        storage::getDriveSizeInBytes(programs, "E:");
        // Without this line a call that returned normally would pass the test, because the check
        // sits in the catch block.
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& e) {
        // The platform's error must come through with its own type and text, unlike a bad exit
        // status, whose message is built around the command line.
        EXPECT_STREQ(e.what(), "The system cannot find the file specified.");
    }
}

// ---- Volume configuration files ----

TEST_F(VolumeFiles, EveryPairTakesTheSizeOfTheDriveNamedLastAndEveryLineEndBecomesCrLf) {
    // The input mixes LF, CRLF and a lone CR, and has no end after its last line. A "Path" on the
    // same line already counts for the "TargetSize" behind it. The pair without a final ">" must
    // stay as it is. The bytes \xE9 and \x80 are not valid UTF-8 here and must survive, so the
    // file cannot be decoded as strictly as the fsutil output. In the nested pair the match runs
    // from the first opening tag to the first closing tag, which leaves one closing tag over.
    machine.root.writeFile(file, "<Volume>\n"
                                 "  <Path>E:\\Video</Path><TargetSize>1</TargetSize>\n"
                                 "  <TargetSize>2</TargetSize> and <TargetSize></TargetSize>!\r\n"
                                 "  <Path>F:\\More</Path>\r"
                                 "  <TargetSize>old</TargetSize>\n"
                                 "  <TargetSize>unclosed</TargetSize\n"
                                 "  <Name>caf\xE9 \x80</Name>\n"
                                 "  <Path>E:\\Again</Path>\n"
                                 "<TargetSize><TargetSize>x</TargetSize></TargetSize>");
    storage::parseAndUpdateMvConfig(machine.platform, file);
    // E: answers 1000204881920 and F: answers 99999999999999999999, which is more than an unsigned
    // 64-bit number can hold. The size on F: would be damaged if the rewriting converted it to
    // such a number on the way.
    EXPECT_EQ(machine.root.readFile(file),
              "<Volume>\r\n"
              "  <Path>E:\\Video</Path><TargetSize>1000204881920</TargetSize>\r\n"
              "  <TargetSize>1000204881920</TargetSize> and <TargetSize>1000204881920</TargetSize>!\r\n"
              "  <Path>F:\\More</Path>\r\n"
              "  <TargetSize>99999999999999999999</TargetSize>\r\n"
              "  <TargetSize>unclosed</TargetSize\r\n"
              "  <Name>caf\xE9 \x80</Name>\r\n"
              "  <Path>E:\\Again</Path>\r\n"
              "<TargetSize>1000204881920</TargetSize></TargetSize>");
    // One query for every "Path" line, the same drive included.
    EXPECT_THAT(fsutilCalls(machine), ElementsAre("volume diskfree E:", "volume diskfree F:", "volume diskfree E:"));
}

TEST_F(VolumeFiles, AFileWhoseLastLineEndsKeepsThatEndAndAnEmptyFileStaysEmpty) {
    machine.root.writeFile(file, "<Path>E:\\V</Path>\n<TargetSize>0</TargetSize>\n");
    storage::parseAndUpdateMvConfig(machine.platform, file);
    EXPECT_EQ(machine.root.readFile(file), "<Path>E:\\V</Path>\r\n<TargetSize>1000204881920</TargetSize>\r\n");

    // An empty file has no line, so no CRLF may be added to it.
    machine.root.writeFile(file, "");
    storage::parseAndUpdateMvConfig(machine.platform, file);
    EXPECT_EQ(machine.root.readFile(file), "");
}

// ---- Locator and data folders ----

TEST(Locator, NamesOneDataFolderForEachLineWithPathTakenAsWritten) {
    // The folder text runs from the opening tag to the next tag, with blanks kept and duplicates
    // not merged, so a folder listed twice is named twice. Where the closing tag is missing, the
    // line end becomes part of the name: "E:\Video" followed by CRLF gives "E:\Video\n", with CRLF
    // reduced to LF. An empty element gives an empty name rather than none, and the lower-case tag
    // is not recognised.
    const struct {
        std::string content;
        std::vector<std::string> folders;
    } cases[] = {
        {"<DataStore>\r\n <Path>E:\\Video</Path>\r\n<Path>F:\\A</Path>\n<Other/>\r<Path>E:\\Video</Path>",
         {"E:\\Video", "F:\\A", "E:\\Video"}},
        {"<Path> E:\\Video </Path>\n", {" E:\\Video "}},
        {"<Path>E:\\Video\r\n<Path>F:\\V", {"E:\\Video\n", "F:\\V"}},
        {"<Path>E:\\V<Path>F:\\W</Path></Path>\n", {"E:\\V"}},
        {"<Path></Path>\n", {""}},
        {"<DataStore>\n<path>E:\\V</path>\n</DataStore>\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SimulatedMachine machine;
        machine.root.writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", c.content);
        EXPECT_EQ(storage::parseDataStoreForPaths(machine.platform, "C:\\MorvaneConfig\\DataStore.mvlocate"), c.folders)
            << c.content;
    }
}

TEST(Locator, FindsTheFirstVolumeFileWithFilesBeforeSubfoldersAndTheExactEnding) {
    SimulatedMachine machine;
    // The two near misses lie directly in the start folder. Files are looked at before subfolders,
    // so either of them would win over a\deep\first.mvconfig if its ending were accepted. The
    // match in a also has to be found ahead of the one in b, even though it lies a level deeper.
    machine.root.writeFile("E:\\V\\a\\deep\\first.mvconfig", "");
    machine.root.writeFile("E:\\V\\b\\second.mvconfig", "");
    machine.root.writeFile("E:\\V\\upper.MVCONFIG", "");
    machine.root.writeFile("E:\\V\\backup.mvconfig.bak", "");
    EXPECT_EQ(storage::findMvconfig(machine.files, "E:\\V"), "E:\\V\\a\\deep\\first.mvconfig");
    // The name sorts after the folders a and b, so this result can only come from taking the files
    // of a folder before its subfolders.
    machine.root.writeFile("E:\\V\\z.mvconfig", "");
    EXPECT_EQ(storage::findMvconfig(machine.files, "E:\\V"), "E:\\V\\z.mvconfig");
    // A folder that carries the ending is not a volume file. This search, one in a missing folder
    // and one with an empty path all end with no result instead of an exception.
    machine.root.makeFolder("E:\\W\\x.mvconfig");
    EXPECT_EQ(storage::findMvconfig(machine.files, "E:\\W"), std::nullopt);
    EXPECT_EQ(storage::findMvconfig(machine.files, "E:\\Missing"), std::nullopt);
    EXPECT_EQ(storage::findMvconfig(machine.files, ""), std::nullopt);
}

// The two drives answer with different sizes, 500 and 600, so a size carried over from one data
// folder to the next would show up here.
TEST_F(TargetSizeTask, RewritesTheVolumeFileOfEveryDataFolderOnItsOwnDrive) {
    machine.root.writeFile(locator, "<Path>E:\\Video</Path>\n<Path>F:\\More</Path>\n");
    machine.root.writeFile("E:\\Video\\store\\v.mvconfig", volume);
    machine.root.writeFile("F:\\More\\w.mvconfig", "<Path>F:\\More</Path>\n<TargetSize>7</TargetSize>");
    EXPECT_EQ(run(), NO_FAILURE);
    EXPECT_EQ(machine.root.readFile("E:\\Video\\store\\v.mvconfig"),
              "<Path>E:\\Video</Path>\r\n<TargetSize>500</TargetSize>\r\n");
    EXPECT_EQ(machine.root.readFile("F:\\More\\w.mvconfig"), "<Path>F:\\More</Path>\r\n<TargetSize>600</TargetSize>");
}

TEST_F(TargetSizeTask, AsksTheVolumeToolInTheSystemsOwnFolder) {
    // Windows installed on D:, with a volume tool of the usual place left over that answers otherwise.
    machine.system.folder = "D:\\WinNT\\System32";
    machine.installAnsweringProgram("D:\\WinNT\\System32\\fsutil.exe",
                                    {{"volume diskfree E:", {fsutilOutput("900"), 0}}}, {"", 1});
    machine.root.writeFile(locator, "<Path>E:\\Video</Path>\n");
    machine.root.writeFile("E:\\Video\\v.mvconfig", volume);
    EXPECT_EQ(run(), NO_FAILURE);
    // In the other tests of this group E: answers 500. The 900 shows that the tool was taken from
    // the system folder set above and not from the usual place.
    EXPECT_EQ(machine.root.readFile("E:\\Video\\v.mvconfig"),
              "<Path>E:\\Video</Path>\r\n<TargetSize>900</TargetSize>\r\n");
}

// The folders are handled in the order of the locator, and a failure neither undoes earlier work
// nor goes on to later entries: the first file keeps its new size of 500 and the third is never
// rewritten.
TEST_F(TargetSizeTask, StopsAtAFolderWithoutVolumeFileAndKeepsWhatWasRewrittenBefore) {
    machine.root.writeFile(locator, "<Path>E:\\Video</Path>\n<Path>F:\\Empty</Path>\n<Path>E:\\Later</Path>\n");
    machine.root.writeFile("E:\\Video\\v.mvconfig", volume);
    // The subfolder makes the search go down a level before it gives up.
    machine.root.makeFolder("F:\\Empty\\sub");
    machine.root.writeFile("E:\\Later\\v.mvconfig", volume);
    EXPECT_EQ(run(), "mvconfig file not found in F:\\Empty.");
    EXPECT_EQ(machine.root.readFile("E:\\Video\\v.mvconfig"),
              "<Path>E:\\Video</Path>\r\n<TargetSize>500</TargetSize>\r\n");
    EXPECT_EQ(machine.root.readFile("E:\\Later\\v.mvconfig"), volume);
}

TEST_F(TargetSizeTask, AnEmptyDataFolderEntryNamesNoFolder) {
    machine.root.writeFile(locator, "<Path></Path>\n<Path>E:\\Video</Path>\n");
    machine.root.writeFile("E:\\Video\\v.mvconfig", volume);
    // The folder name in the message is empty and the dot is the full stop of the sentence. The
    // empty entry is not skipped but ends the task, so the valid folder after it stays untouched.
    EXPECT_EQ(run(), "mvconfig file not found in .");
    EXPECT_EQ(machine.root.readFile("E:\\Video\\v.mvconfig"), volume);
}

// ---- The Storage Target Size command ----

TEST_F(StorageTargetSizeCommand, RemovesTheRuleRecordingsThenSetsTheTargetSizes) {
    // Answers are used up in the order in which they are scripted, so they have to be in place
    // before run().
    feedback.answerYes();
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(),
                            snackbar("Storage target size updated. Rule based recording was removed from Halvorn.")));
    // An ASSERT and not an EXPECT, because front() on an empty list would be undefined behaviour.
    ASSERT_THAT(server->requestLines(), ElementsAre(removal));
    const auto request = server->requests().front();
    // The user name travels base64-encoded in a header of its own, and no Accept header may be
    // sent along.
    EXPECT_EQ(request.header("X-Lumora-User"), ConnectionUtil::base64(test::STANDIN_ADMIN));
    EXPECT_EQ(request.header("Accept"), std::nullopt);
    EXPECT_EQ(machine.root.readFile(volumeFile), updated);
}

// The removals may keep the recorder busy for long: the tool waits off the window's thread and says so, and the
// user may stop waiting, after which nothing more is sent and nothing local is done.
TEST_F(StorageTargetSizeCommand, TheRemovalIsWaitedForAndStoppingTheWaitLeavesTheVolumesAlone) {
    // The first run goes through undisturbed and shows the text of the wait. The second run
    // repeats the command with the request held at the server.
    feedback.answerYes();
    run();
    EXPECT_EQ(feedback.waits(), std::vector<std::string>{REMOVING_RULE_RECORDINGS});

    // The first run has already asked the volume tool and rewritten the file, so the calls are
    // noted and the old content is put back. Otherwise the comparisons at the end could not tell
    // the two runs apart.
    const auto callsBefore = fsutilCalls(machine);
    machine.root.writeFile(volumeFile, volume);
    feedback = ScriptedFeedback();
    feedback.answerYes();
    stopWaitingOnceHeld("/system/5.11/gc/remove_rule_recordings");
    run();
    EXPECT_TRUE(releaseHeld());
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), snackbar("Stopped waiting for the recorder. It may still remove the "
                                                     "recording based rule responses. The volume target sizes were "
                                                     "not changed.")));
    // The removal is listed twice because the second request had reached the server before the
    // wait was stopped. Stopping does not take it back, which is why the message says the recorder
    // may still act on it.
    EXPECT_THAT(server->requestLines(), ElementsAre(removal, removal));
    EXPECT_EQ(fsutilCalls(machine), callsBefore);
    EXPECT_EQ(machine.root.readFile(volumeFile), volume);
}

// The confirmation comes before the request, so a "no" must leave both the server and the volume
// file untouched.
TEST_F(StorageTargetSizeCommand, ADeclinedConfirmationSendsAndTouchesNothing) {
    feedback.answerNo();
    run();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), snackbar("Operation cancelled by user.")));
    EXPECT_THAT(server->requests(), IsEmpty());
    EXPECT_EQ(machine.root.readFile(volumeFile), volume);
}

TEST_F(StorageTargetSizeCommand, AFailedRemovalIsShownTwiceWithTheHintAndNothingLocalHappens) {
    // The wrong password makes the server answer with status 403. The local half depends on a
    // successful removal, so the volume tool must not even be asked for a size.
    site.password = "wrong";
    feedback.answerYes();
    run();
    const std::string text = "An error occurred while removing rule based recordings: Status code: 403: Forbidden - "
                             "Please check your username and password and permissions.";
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), snackbar(text), error(text)));
    EXPECT_THAT(fsutilCalls(machine), IsEmpty());
    EXPECT_EQ(machine.root.readFile(volumeFile), volume);
}

TEST_F(StorageTargetSizeCommand, NoAnswerOrAnUntrustedCertificateEndsTheCommandBeforeAnythingLocal) {
    const test::RefusingPort refusing;
    const auto untrusted = test::startWrongNameStandin();
    const struct {
        std::string port;
        std::string error; // the start of the client's text
    } cases[] = {
        {refusing.port(), "Failed to connect to 127.0.0.1 port " + refusing.port()},
        {std::to_string(untrusted->port()), "The recorder's certificate was not issued for the IP address 127.0.0.1 "
                                            "but for the host name wrong-host.invalid. Certificate: " +
                                                test::WRONG_NAME_SUBJECT},
    };
    for (const auto& c : cases) {
        site.port = c.port;
        // A new feedback object empties the list of shown dialogs, so the indexes below count from
        // this case's confirmation.
        feedback = ScriptedFeedback();
        feedback.answerYes();
        run();
        // The lines below index up to [2]. The three entries are the confirmation, the snackbar
        // and the error dialog.
        ASSERT_EQ(feedback.shown().size(), 3u) << c.port;
        const std::string prefix = "An error occurred while removing rule based recordings: ";
        EXPECT_THAT(feedback.shown()[1].text, ::testing::StartsWith(prefix + c.error));
        // Only the start of the text is known in advance. Building the expected entry from the
        // text that was shown still pins its kind and title, and the next line demands the same
        // text in the error dialog.
        EXPECT_EQ(feedback.shown()[1], snackbar(feedback.shown()[1].text));
        EXPECT_EQ(feedback.shown()[2], error(feedback.shown()[1].text));
    }
    // The certificate is checked before the request goes out, so the server with the wrong name
    // must not have received any request, and with it no credentials.
    EXPECT_THAT(untrusted->requests(), IsEmpty());
    EXPECT_THAT(fsutilCalls(machine), IsEmpty());
    EXPECT_EQ(machine.root.readFile(volumeFile), volume);
}

TEST_F(StorageTargetSizeCommand, MissingFoldersAreAskedForAndACancelAbortsAfterTheServerHalf) {
    const Shown programPrompt{Kind::ErrorWithCancel, "Error",
                              "The file Please select the Kelvra\\ProServer or Kelvra\\Storage directory. was not "
                              "found. Press OK to manually select the directory."};
    const Shown storePrompt{Kind::ErrorWithCancel, "Error",
                            "The file DataStore.mvlocate was not found. Press OK to manually select the directory."};
    const Shown chooser{Kind::FolderChooser, "Select Directory", ""};
    std::filesystem::remove_all(machine.root.host("C:\\Program Files\\Kelvra"));

    // The first answer is for the confirmation and the second for the prompt about the program
    // folder. The server removal has been sent by then and stays sent when the command is aborted.
    feedback.answerYes().answerCancel();
    run();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), programPrompt, snackbar("Operation aborted.")));
    EXPECT_THAT(server->requestLines(), ElementsAre(removal));

    // A chosen program folder is enough; then the data-store folder is missing and the chooser is cancelled.
    std::filesystem::remove_all(machine.root.host("C:\\MorvaneConfig"));
    feedback = ScriptedFeedback();
    // The answers in order: confirm, OK on the program prompt, a program folder, OK on the
    // data-store prompt, and a cancel in the chooser. A missing or extra dialog would shift the
    // answers that follow.
    feedback.answerYes().answerYes().answerFolder(machine.root.host("C:\\Anywhere")).answerYes().answerCancel();
    run();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), programPrompt, chooser, storePrompt, chooser,
                                              snackbar("Operation aborted.")));
    // Five dialogs were shown before the final message but only three questions are listed, since
    // the folder choosers are not recorded as questions.
    EXPECT_THAT(feedback.questions(),
                ElementsAre(Question::ChangeTargetSizes, Question::RecorderProgramFolder, Question::DataStoreFolder));
    EXPECT_EQ(machine.root.readFile(volumeFile), volume);

    // A data-store folder chosen by hand (Qt's form, "/" separators) is used as it is.
    machine.root.writeFile("D:\\Stores\\DataStore.mvlocate", "<Path>E:\\Video</Path>\r\n");
    // Putting back the Storage folder alone is enough to stop the program prompt, so this run asks
    // only for the data-store folder, which is still missing.
    machine.root.makeFolder("C:\\Program Files\\Kelvra\\Storage");
    feedback = ScriptedFeedback();
    feedback.answerYes().answerYes().answerFolder(machine.root.host("D:\\Stores"));
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), storePrompt, chooser,
                            snackbar("Storage target size updated. Rule based recording was removed from Halvorn.")));
    // The new sizes show that the locator in the folder chosen by hand was read, since the usual
    // configuration folder was removed earlier in this test.
    EXPECT_EQ(machine.root.readFile(volumeFile), updated);
}

// ---- Remove Assigned Devices ----

TEST_F(RemoveAssignedDevices, OnAProServerItAsksAndSendsTheRemoval) {
    // This folder marks the simulated machine as a ProServer for the command. The other tests that
    // expect the confirmation create it too.
    machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
    feedback.answerNo();
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), Shown{Kind::Snackbar, "", "Operation cancelled by user."}));
    EXPECT_THAT(server->requests(), IsEmpty());

    feedback = ScriptedFeedback();
    feedback.answerYes();
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), Shown{Kind::Snackbar, "", "Assigned devices removed from recorder"}));
    // The list must hold exactly one request: the declined run before it sent nothing, and the
    // accepted one sends a single DELETE.
    ASSERT_THAT(server->requestLines(), ElementsAre("DELETE /system/5.11/gc/remove_recorder_assignments"));
    EXPECT_EQ(server->requests().front().header("X-Lumora-Password"),
              ConnectionUtil::base64(test::STANDIN_ADMIN_PASSWORD));
    EXPECT_EQ(server->requests().front().header("Accept"), std::nullopt);
}

TEST_F(RemoveAssignedDevices, TheRemovalIsWaitedForAndTheUserMayStopWaiting) {
    machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
    feedback.answerYes();
    stopWaitingOnceHeld("/system/5.11/gc/remove_recorder_assignments");
    run();
    EXPECT_TRUE(releaseHeld());
    EXPECT_EQ(feedback.waits(), std::vector<std::string>{REMOVING_ASSIGNMENTS});
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), Shown{Kind::Snackbar, "",
                                                  "Stopped waiting for the recorder. It may still remove the assigned "
                                                  "devices."}));
    // The request had already arrived when the user stopped waiting, so it is still listed and the
    // message must not claim that nothing was removed.
    EXPECT_THAT(server->requestLines(), ElementsAre("DELETE /system/5.11/gc/remove_recorder_assignments"));
}

TEST_F(RemoveAssignedDevices, NoAnswerIsShownInBothWordings) {
    machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
    const test::RefusingPort refusing;
    site.port = refusing.port();
    feedback.answerYes();
    run();
    ASSERT_EQ(feedback.shown().size(), 3u);
    const std::string cause = "Failed to connect to 127.0.0.1 port " + refusing.port();
    // The snackbar says "while trying to remove" and the dialog "while removing". The storage
    // command shows one text twice, so the two commands cannot share this expectation.
    EXPECT_EQ(feedback.shown()[1].kind, Kind::Snackbar);
    EXPECT_THAT(feedback.shown()[1].text,
                ::testing::StartsWith("An error occurred while trying to remove recorder assignments: " + cause));
    EXPECT_EQ(feedback.shown()[2].kind, Kind::Error);
    EXPECT_THAT(feedback.shown()[2].text,
                ::testing::StartsWith("An error occurred while removing recorder assignments: " + cause));
}

// ---- The address and port of the maintenance commands ----

// The server commands put both fields into the URL that carries the administrator's credentials.
TEST(MaintenanceSite, AnythingButAHostAndAPortIsRefusedBeforeAnyQuestionAndNothingIsSent) {
    test::StandinFixture fixture;
    const std::string port = fixture.port();
    const std::string invalidPort = " The entry must be an integer value.";
    const struct {
        std::string ip;
        std::string port;
        std::string refusal; // empty: goes on to the confirmation
    } cases[] = {
        {"127.0.0.1", "1@127.0.0.1:" + port, "Invalid port number: 1@127.0.0.1:" + port + invalidPort},
        {"127.0.0.1", port + "/x", "Invalid port number: " + port + "/x" + invalidPort},
        {"127.0.0.1", "", "Invalid port number: " + invalidPort},
        {"127.0.0.1", " " + port, "Invalid port number:  " + port + invalidPort},
        {"x", "+1", "Invalid port number: +1" + invalidPort}, // the port first, as in Configuration
        {"admin@127.0.0.1", port, "The IP address is invalid or malformed:admin@127.0.0.1"},
        {"127.0.0.1:" + port + "/", port, "The IP address is invalid or malformed:127.0.0.1:" + port + "/"},
        {"", port, "The IP address is invalid or malformed:"},
        {" 127.0.0.1", port, "The IP address is invalid or malformed: 127.0.0.1"},
        {"[::1]", port, "The IP address is invalid or malformed:[::1]"},
        // Old numeric forms the resolver would turn into 127.0.0.1, the stand-in's address.
        {"127.000.000.001", port, "The IP address is invalid or malformed:127.000.000.001"},
        {"127.1", port, "The IP address is invalid or malformed:127.1"},
        {"0x7f.1", port, "The IP address is invalid or malformed:0x7f.1"},
        {"127.0.0.1", port, ""},
        {"localhost", port, ""},
        {"::1", port, ""},
    };
    const std::vector<std::pair<std::string, std::function<void(CommandContext&)>>> commands = {
        {"Storage Target Size", [](CommandContext& ctx) { storage::updateStorageSpaceAndStorageTargetSize(ctx); }},
        {"Remove Assigned Devices", [](CommandContext& ctx) { storage::removeRecorderAssignments(ctx); }},
    };
    // Both commands go through the same table, so a check present in just one of them would fail
    // here.
    for (const auto& [name, command] : commands) {
        for (const auto& c : cases) {
            SimulatedMachine machine;
            machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
            ScriptedFeedback feedback;
            // The "no" lets an accepted entry end right after its confirmation without sending
            // anything.
            feedback.answerNo();
            CommandContext ctx{feedback, machine.platform,
                               SiteInfo{c.ip, c.port, test::STANDIN_ADMIN, test::STANDIN_ADMIN_PASSWORD}};
            command(ctx);
            // Two dialogs are right for either outcome: a refusal shows a snackbar and an error,
            // an accepted entry shows the confirmation and the message about the cancelled
            // operation.
            ASSERT_EQ(feedback.shown().size(), 2u) << name << ": " << c.ip << " " << c.port;
            if (c.refusal.empty()) {
                EXPECT_EQ(feedback.shown()[0].kind, Kind::Confirmation) << name << ": " << c.ip << " " << c.port;
            } else {
                EXPECT_EQ(feedback.shown(), (std::vector<Shown>{{Kind::Snackbar, "", asShown(c.refusal)},
                                                                {Kind::Error, "Error", asShown(c.refusal)}}))
                    << name;
                // The scripted "no" must be left over, which proves that the refusal came before
                // the question.
                EXPECT_FALSE(feedback.allAnswersUsed()) << name; // never asked
            }
        }
    }
    // Checked once after the loops, so it covers all combinations: refused entries stop early and
    // accepted ones are declined.
    EXPECT_THAT(fixture.server->requests(), IsEmpty());

    // A host name goes through to the server.
    SimulatedMachine machine;
    machine.root.makeFolder("C:\\ProgramData\\Kelvra\\ProServer");
    ScriptedFeedback feedback;
    feedback.answerYes();
    CommandContext ctx{feedback, machine.platform,
                       SiteInfo{"localhost", port, test::STANDIN_ADMIN, test::STANDIN_ADMIN_PASSWORD}};
    storage::removeRecorderAssignments(ctx);
    EXPECT_EQ(feedback.texts(Kind::Snackbar), std::vector<std::string>{"Assigned devices removed from recorder"});
    // The server received nothing during the loops, so this single request can only come from the
    // run with "localhost".
    EXPECT_THAT(fixture.server->requestLines(), ElementsAre("DELETE /system/5.11/gc/remove_recorder_assignments"));
}

} // namespace
} // namespace hvdlk::storage
