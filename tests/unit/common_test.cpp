/*
 * Checks the shared parts that commands build on: waiting for the recorder, cancelling, dialogs
 * and prompts, text helpers, address checks and the record of files a command changes. The dialog
 * tests share one pattern: answers are queued on a ScriptedFeedback, the real Feedback logic is
 * called, and then its return value and the ordered list of what was shown are compared. Answers
 * are used up in the order they were queued, so a script has to be complete before the call that
 * needs it. Tables of cases build a new feedback for each case where the shown list matters, which
 * keeps one case's messages out of the next. The thread tests synchronise through promises and
 * destructors instead of sleeping.
 */
#include "common/Address.h"
#include "common/Alarm.h"
#include "common/CommandContext.h"
#include "common/Feedback.h"
#include "common/Text.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/StuckJob.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hvdlk {
namespace {

using test::ScriptedFeedback;
using test::Shown;
using Kind = Shown::Kind;

// The expected suffix, with its leading space and hyphen. It is spelled out here and compared in
// full, so a change of wording or spacing in the hint fails the tests that use it.
const std::string HINT = " - Please check your username and password and permissions.";

// ---- Waiting for the recorder ----

TEST(RecorderWait, TheJobRunsOffTheCallersThreadAndItsFailureArrivesOnIt) {
    ScriptedFeedback feedback;
    // Written on the job's thread and read here once the wait has returned true. The plain
    // variable is enough only because a finished wait means the job has already run.
    std::thread::id ranOn;
    EXPECT_TRUE(feedback.waitForRecorder("The recorder works.",
                                         [&](const CancelToken&) { ranOn = std::this_thread::get_id(); }));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(feedback.waits(), std::vector<std::string>{"The recorder works."});

    try {
        feedback.waitForRecorder("x", [](const CancelToken&) { throw std::runtime_error("Status code: 500"); });
        // Reached only if nothing was thrown. Without this line a swallowed exception would skip
        // the catch block and the test would pass without having checked anything.
        ADD_FAILURE() << "the job's failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Status code: 500");
    }
    EXPECT_TRUE(feedback.shown().empty()); // the command tells the failure, not the wait
}

// A job may be stuck where the cancel does not reach it (a connect or a handshake in progress): stopping the
// wait cancels the job and returns at once, and the job ends on its own, reporting nothing. Here the job is stuck
// until the test lets it go, after the wait has returned.
TEST(RecorderWait, StoppingTheWaitCancelsTheJobAndReturnsWithoutWaitingForItsEnd) {
    // Shared ownership, because the job goes on after the wait has returned. The use count of 1 at
    // the end shows that only this pointer is left once the job is over.
    auto job = std::make_shared<test::StuckJob>();
    {
        ScriptedFeedback feedback;
        // Has to be set before the call: it makes the wait give up, so waitForRecorder returns
        // false although the job is still stuck.
        feedback.stopWaiting = true;
        const bool finished = feedback.waitForRecorder("x", test::StuckJob::run(job));
        EXPECT_FALSE(finished);
        // Checked before the release below. After the release the job could end at any moment, and
        // the flag would no longer tell whether the wait had held on for it.
        EXPECT_FALSE(job->ended) << "the wait waited for the job's end";
        // Must happen inside this block. The feedback's destruction waits for the job, and the job
        // ends only when released, so releasing after the closing brace would hang the test.
        job->release.set_value();
        EXPECT_TRUE(feedback.shown().empty());
        // The feedback goes here, awaiting the job's end.
    }
    // Read after the feedback is gone, when the job is known to be over, so these checks do not
    // race with its thread.
    EXPECT_TRUE(job->ended);
    EXPECT_TRUE(job->sawCancel);
    EXPECT_EQ(job.use_count(), 1) << "the job's copies outlived it";
}

// ---- Cancelling ----

TEST(CancelToken, AChildIsCancelledWithItsParentButNotTheOtherWayRound) {
    const CancelToken parent;
    const CancelToken first = parent.child();
    const CancelToken second = parent.child();
    int woken = 0;
    // Kept in a named variable so that it lives until the parent is cancelled; an ignored return
    // value would be destroyed at the end of this statement. The counter is declared first and so
    // outlives the subscription whose callback refers to it.
    const auto subscription = first.onCancel([&] { ++woken; });

    // The sibling goes first, while nothing else is cancelled, so that a cancel leaking up to the
    // parent or across to the other child would show in the next two checks.
    second.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(first.isCancelled());

    parent.cancel();
    EXPECT_TRUE(first.isCancelled());
    // The counter is a plain int read straight after cancel(), so the callback has to have run by
    // the time cancel() returns. Exactly 1 also shows that the sibling's earlier cancel did not
    // wake it.
    EXPECT_EQ(woken, 1) << "a waiter on the child is woken by the parent's cancel";
    EXPECT_TRUE(parent.child().isCancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancelToken, AChainHoldsWhileItsLastChildLivesAndChildrenMayGoFirst) {
    const CancelToken parent;
    { const CancelToken gone = parent.child(); }
    const CancelToken grandchild = parent.child().child(); // the middle token lives on in the grandchild's link
    parent.cancel();                                       // and reaches no child that is gone
    EXPECT_TRUE(grandchild.isCancelled());
}

TEST(Alarm, RingsOnItsOwnThreadAndNotOnceDestroyed) {
    // Declared outside the block so that it outlives the alarm whose callback sets it.
    std::promise<std::thread::id> rang;
    {
        ThreadAlarm alarm;
        alarm.set(std::chrono::milliseconds(0), [&] { rang.set_value(std::this_thread::get_id()); });
        // get() blocks until the callback has run, so the alarm cannot be destroyed before it
        // rings and no sleep is needed.
        EXPECT_NE(rang.get_future().get(), std::this_thread::get_id());
    }
    bool rangLate = false;
    {
        ThreadAlarm alarm;
        // An hour is far beyond the run of the test: a destructor that waited for the time to pass
        // would show as a hang, and one that rang early would set the flag.
        alarm.set(std::chrono::hours(1), [&] { rangLate = true; });
    } // destroyed long before its time: returns at once, without ringing
    EXPECT_FALSE(rangLate);
}

// Minutes stand unpadded until there are hours, then take two digits: 65 s gives 1:05, 3599 s is
// the last value without hours, and 3600 s gives 1:00:00. Hours do not roll over into days: 90061
// s is 25 * 3600 + 61, shown as 25:01:01.
TEST(RecorderWait, TheTimeWaitedIsMinutesAndSecondsThenHours) {
    const struct {
        long long seconds;
        std::string time;
    } cases[] = {{0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"}};
    for (const auto& c : cases)
        EXPECT_EQ(Feedback::waitingText("The recorder works.", std::chrono::seconds(c.seconds)),
                  "The recorder works.\nTime waited: " + c.time)
            << c.seconds;
}

TEST(PermissionHint, AppendedToSnackbarsAndErrorsThatMention403ButNotToSuccess) {
    ScriptedFeedback feedback;
    feedback.showSnackbar(Msg::Forbidden, "Status code: 403: Forbidden");
    feedback.showError(Msg::Forbidden, "Status code: 403: Forbidden");
    // The same 403 text as above, but a success is shown without the hint. The kind of message
    // decides as well as its text.
    feedback.showSuccess(Msg::UserCreated, "Status code: 403: Forbidden");
    EXPECT_EQ(feedback.shown(), (std::vector<Shown>{
                                    {Kind::Snackbar, "", "Status code: 403: Forbidden" + HINT},
                                    {Kind::Error, "Error", "Status code: 403: Forbidden" + HINT},
                                    {Kind::Success, "Success", "Status code: 403: Forbidden"},
                                }));
}

// The rule is a plain search for "403" in the text, not a reading of a status code. A folder named
// data403 and the code 14035 therefore bring up the hint, while "40 3" does not, as its digits are
// not adjacent.
TEST(PermissionHint, AnyOccurrenceOfTheThreeCharactersCounts) {
    struct Case {
        std::string message;
        bool hinted;
    } cases[] = {
        {"Updated C:\\data403\\VmsDaemonConfig.cfg", true},
        {"Status code: 14035: Unknown", true},
        {"Status code: 404: Not Found", false},
        {"40 3", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A new feedback for each case, so that at(0) below is this case's snackbar and not the
        // first one of the table.
        ScriptedFeedback feedback;
        feedback.showSnackbar(Msg::FileUpdated, c.message);
        EXPECT_EQ(feedback.texts(Kind::Snackbar).at(0), c.hinted ? c.message + HINT : c.message) << c.message;
    }
}

TEST(ErrorDialog, OkAloneAlwaysGivesTrueAndCancelGivesFalse) {
    ScriptedFeedback feedback;
    // No answer has been queued yet: a dialog with OK alone returns true by itself and takes
    // nothing from the script. The third argument in the calls below adds Cancel, and only then
    // does the queued answer decide.
    EXPECT_TRUE(feedback.showError(Msg::Failed, "plain"));
    feedback.answerNo();
    EXPECT_FALSE(feedback.showError(Msg::FileNotFound, "with cancel", true));
    feedback.answerYes();
    EXPECT_TRUE(feedback.showError(Msg::FileNotFound, "with cancel", true));
    // Index 1 is the first dialog with Cancel; index 0 is the plain one, which was recorded too.
    EXPECT_EQ(feedback.shown().at(1).kind, Kind::ErrorWithCancel);
}

// A failure the window shows twice (snackbar and dialog, in either order) is one message: its second showing is a
// repeat, which a presentation that keeps one record of each message passes over.
TEST(Messages, AFailureShownTwiceIsOneMessage) {
    ScriptedFeedback feedback;
    feedback.showFailure(Msg::Forbidden, "same");
    feedback.showFailure(Msg::AssignmentsNotRemoved, "snackbar words", "dialog words");
    feedback.showErrorThenSnackbar(Msg::UserExists, "An error occurred: x", "Error: x");
    feedback.showSnackbar(Msg::Cancelled, "Operation cancelled by user.");
    // Three calls show two messages each and the last shows one: 2 + 2 + 2 + 1 = 7. Indexes 0 to 3
    // belong to the two showFailure calls, 4 and 5 to showErrorThenSnackbar, and 6 to the cancel.
    EXPECT_EQ(feedback.shown().size(), 7u);
    EXPECT_EQ(feedback.shown().at(0).kind, Kind::Snackbar);
    // The snackbar carries the repeat mark in both orders: here it comes before its dialog, at
    // index 5 it follows it. Code that skips repeats is thus left with the dialog's words.
    EXPECT_TRUE(feedback.shown().at(0).repeat);
    EXPECT_EQ(feedback.shown().at(5).kind, Kind::Snackbar);
    EXPECT_TRUE(feedback.shown().at(5).repeat);
    // Seven showings give four ids, one for each message, in the order of the calls. This holds
    // even for AssignmentsNotRemoved, whose snackbar and dialog have different words.
    EXPECT_EQ(feedback.messageIds(),
              (std::vector<Msg>{Msg::Forbidden, Msg::AssignmentsNotRemoved, Msg::UserExists, Msg::Cancelled}));
}

TEST(FileNotFound, NamesTheFileInSingleQuotes) {
    ScriptedFeedback feedback;
    feedback.showFileNotFoundError("VmsDaemonConfig.cfg");
    EXPECT_EQ(feedback.shown(), (std::vector<Shown>{{Kind::Error, "Error",
                                                     "The file 'VmsDaemonConfig.cfg' was not found. Please check the "
                                                     "directory or reinstall the software."}}));
}

// Each umlaut takes two bytes in UTF-8, so seven of them are 14 bytes: a byte count would accept
// them for a minimum of 8, a character count refuses them. A single space is accepted for a
// minimum of 1, so white space counts like any other character.
TEST(ValidateLength, CountsCharactersNotBytes) {
    struct Case {
        std::string input;
        std::size_t length;
        bool accepted;
    } cases[] = {
        {"", 1, false},        {" ", 1, true},        {"1234567", 8, false},
        {"12345678", 8, true}, {"äöüäöüä", 8, false}, {"äöüäöüäö", 8, true},
    };
    for (const auto& c : cases) {
        ScriptedFeedback feedback;
        // The third argument becomes the start of the error sentence as it stands, colon included:
        // "password: must be at least 8 characters long."
        EXPECT_EQ(feedback.ValidateLength(c.input, c.length, "password:"), c.accepted) << c.input;
        if (!c.accepted)
            EXPECT_EQ(feedback.texts(Kind::Error),
                      std::vector<std::string>{"password: must be at least " + std::to_string(c.length) +
                                               " characters long."});
        else
            EXPECT_TRUE(feedback.shown().empty());
    }
}

// The empty answer is below the minimum of 1, so an error is shown and the same prompt opens
// again. The error names the field by the third word of the prompt: "Enter new unique role name:"
// gives "unique". Rewording a prompt therefore changes its error message as well.
TEST(PromptUserForInput, ReasksWithAFreshPromptUntilLongEnough) {
    ScriptedFeedback feedback;
    feedback.answerText("").answerText("Bridge");
    auto answer = feedback.promptUserForInput(Question::Role, "Add Role", "Enter new unique role name:", 1);
    EXPECT_EQ(answer, std::optional<std::string>("Bridge"));
    EXPECT_EQ(feedback.shown(), (std::vector<Shown>{
                                    {Kind::Input, "Add Role", "Enter new unique role name:"},
                                    {Kind::Error, "Error", "unique must be at least 1 characters long."},
                                    {Kind::Input, "Add Role", "Enter new unique role name:"},
                                }));
}

// The last argument selects the masked input. The third word of "Re-enter new password:" is
// "password:", and its colon is kept in the error. Seven characters fail the minimum of 8 and
// eight pass, so the limit itself is accepted.
TEST(PromptUserForInput, PasswordPromptsMaskAndNameTheirThirdWord) {
    ScriptedFeedback feedback;
    feedback.answerText("1234567").answerText("12345678");
    auto answer =
        feedback.promptUserForInput(Question::RepeatedBridgePassword, "Add User", "Re-enter new password:", 8, true);
    EXPECT_EQ(answer, std::optional<std::string>("12345678"));
    EXPECT_EQ(feedback.shown().at(0).kind, Kind::PasswordInput);
    EXPECT_EQ(feedback.texts(Kind::Error), std::vector<std::string>{"password: must be at least 8 characters long."});
}

TEST(PromptUserForInput, CancelOnALaterAttemptStillCancels) {
    ScriptedFeedback feedback;
    feedback.answerText("short").answerCancel();
    // A cancel gives no value, not the short text typed before it, so callers can tell it from an
    // answer.
    EXPECT_EQ(feedback.promptUserForInput(Question::BridgePassword, "Add User", "Enter new password:", 8, true),
              std::nullopt);
    EXPECT_TRUE(feedback.allAnswersUsed());
    // The first prompt, the error about its length and the second prompt; the cancel itself shows
    // nothing.
    EXPECT_EQ(feedback.shown().size(), 3u);
}

// The spaces around the word come back untouched, so a caller that needs a trimmed name has to
// trim it.
TEST(PromptUserForInput, TextIsTakenAsTypedWithoutTrimming) {
    ScriptedFeedback feedback;
    feedback.answerText("  role  ");
    EXPECT_EQ(feedback.promptUserForInput(Question::Role, "Add Role", "Enter new unique role name:", 1), "  role  ");
}

// Slashes become backslashes in the shown text only. The name is put into the sentence whatever it
// holds: the last case passes a full sentence and still gets "The file " before it and " was not
// found." after it.
TEST(PromptDirectory, ShowsTheNameWithBackslashesInTheSentenceFrame) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"C:/Program Files/Morvane/Morvane Daskel Server/VmsDaemonConfig.cfg",
         "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg"},
        {"DataStore.mvlocate", "DataStore.mvlocate"},
        {"Please select the Kelvra/ProServer or Kelvra/Storage directory.",
         "Please select the Kelvra\\ProServer or Kelvra\\Storage directory."},
    };
    for (const auto& c : cases) {
        ScriptedFeedback feedback;
        // Refusing the message ends the matter: no folder chooser opens, so the dialog is the
        // single entry in the list.
        feedback.answerNo();
        EXPECT_EQ(feedback.promptDirectory(Question::DaskelFolder, c.name), std::nullopt);
        EXPECT_EQ(feedback.shown(),
                  (std::vector<Shown>{
                      {Kind::ErrorWithCancel, "Error",
                       "The file " + c.shown + " was not found. Press OK to manually select the directory."}}));
    }
}

TEST(PromptDirectory, OkOpensTheChooserAndACancelledChooserGivesNothing) {
    ScriptedFeedback feedback;
    feedback.answerYes().answerFolder("/srv/site/Morvane");
    // The chosen folder is returned with its slashes as they were, unlike the file name in the
    // message, which is shown with backslashes.
    EXPECT_EQ(feedback.promptDirectory(Question::DaskelFolder, "x"), std::optional<std::string>("/srv/site/Morvane"));
    EXPECT_EQ(feedback.shown().back(), (Shown{Kind::FolderChooser, "Select Directory", ""}));

    // A second feedback, so that the cancelled run starts with its own script and an empty list.
    ScriptedFeedback cancelled;
    cancelled.answerYes().answerCancel();
    EXPECT_EQ(cancelled.promptDirectory(Question::DaskelFolder, "x"), std::nullopt);
}

TEST(PromptDirectory, HintAppliesToAPathHolding403) {
    ScriptedFeedback feedback;
    feedback.answerNo();
    feedback.promptDirectory(Question::DaskelFolder, "D:/site403/VmsDaemonConfig.cfg");
    // Compares the last HINT.size() characters of the text. The hint is looked for in the finished
    // message, so a 403 in a folder's name is enough, and it is added after the sentence about
    // selecting the directory.
    EXPECT_EQ(feedback.shown().at(0).text.substr(feedback.shown().at(0).text.size() - HINT.size()), HINT);
}

// A found path is returned unchanged and nothing is shown. Otherwise the user is asked, and the
// file name is joined to the chosen folder: "D:/" already ends in a separator and gives
// "D:/DaemonLogger.xml", while "/srv/site/Morvane" gets a backslash. An empty file name means that
// the folder itself is wanted. A cancel at either step gives no value.
TEST(FoundOrChosen, UsesWhatWasFoundOrAsksForTheFolderAndGivesTheFileInIt) {
    const std::string missing = "C:/ProgramData/Morvane/DaemonLogger.xml";
    const Shown asked{Kind::ErrorWithCancel, "Error",
                      "The file C:\\ProgramData\\Morvane\\DaemonLogger.xml was not found. Press OK to manually "
                      "select the directory."};
    const Shown chooser{Kind::FolderChooser, "Select Directory", ""};
    struct Case {
        std::string name;
        std::optional<std::string> found;
        std::string fileName;
        // Queues the case's answers. It is a function because the feedback does not exist until
        // the loop creates it for the case.
        std::function<void(ScriptedFeedback&)> script;
        std::optional<std::string> result;
        std::vector<Shown> shown;
    } cases[] = {
        {"found file",
         std::string("C:\\ProgramData\\Morvane\\DaemonLogger.xml"),
         "DaemonLogger.xml",
         [](ScriptedFeedback&) {},
         std::string("C:\\ProgramData\\Morvane\\DaemonLogger.xml"),
         {}},
        {"found folder",
         std::string("C:\\MorvaneConfig"),
         "",
         [](ScriptedFeedback&) {},
         std::string("C:\\MorvaneConfig"),
         {}},
        {"chosen folder, file in it",
         std::nullopt,
         "DaemonLogger.xml",
         [](ScriptedFeedback& f) { f.answerYes().answerFolder("/srv/site/Morvane"); },
         std::string("/srv/site/Morvane\\DaemonLogger.xml"),
         {asked, chooser}},
        {"chosen folder ending in a separator",
         std::nullopt,
         "DaemonLogger.xml",
         [](ScriptedFeedback& f) { f.answerYes().answerFolder("D:/"); },
         std::string("D:/DaemonLogger.xml"),
         {asked, chooser}},
        {"chosen folder itself",
         std::nullopt,
         "",
         [](ScriptedFeedback& f) { f.answerYes().answerFolder("/srv/x"); },
         std::string("/srv/x"),
         {asked, chooser}},
        {"cancelled at the message",
         std::nullopt,
         "DaemonLogger.xml",
         [](ScriptedFeedback& f) { f.answerNo(); },
         std::nullopt,
         {asked}},
        {"cancelled chooser",
         std::nullopt,
         "DaemonLogger.xml",
         [](ScriptedFeedback& f) { f.answerYes().answerCancel(); },
         std::nullopt,
         {asked, chooser}},
    };
    for (const auto& c : cases) {
        ScriptedFeedback feedback;
        c.script(feedback);
        EXPECT_EQ(feedback.foundOrChosen(Question::DaskelFolder, c.found, missing, c.fileName), c.result) << c.name;
        EXPECT_EQ(feedback.shown(), c.shown) << c.name;
        // Catches a dialog that was skipped: if the chooser never opened, its queued answer would
        // be left over.
        EXPECT_TRUE(feedback.allAnswersUsed()) << c.name;
    }
}

TEST(Confirmation, ReturnsTheAnswer) {
    ScriptedFeedback feedback;
    feedback.answerYes().answerNo();
    // Both calls are identical, so only the queued answers, taken in order, can make the results
    // differ.
    EXPECT_TRUE(feedback.confirmAction(Question::ChangeTargetSizes, "Confirm Operation", "Proceed?"));
    EXPECT_FALSE(feedback.confirmAction(Question::ChangeTargetSizes, "Confirm Operation", "Proceed?"));
}

TEST(WaitCursor, SetForTheScopeAndRestoredOnExceptions) {
    ScriptedFeedback feedback;
    try {
        // A named object, so that it lives to the end of the try block; an unnamed temporary would
        // restore the cursor at once and the depth below would be 0. The throw unwinds the block
        // and destroys it before the handler runs, which brings the depth back to 0.
        Feedback::WaitCursor wait(feedback);
        EXPECT_EQ(feedback.waitCursorDepth(), 1);
        throw std::runtime_error("scan failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(feedback.waitCursorDepth(), 0);
}

// Either kind of slash at the end counts as a separator and is kept. A backslash is added only
// when there is none, and the slashes within the folder stay as they are.
TEST(TextHelpers, JoinPathAddsOneSeparator) {
    EXPECT_EQ(text::joinPath("C:\\MorvaneConfig", "DataStore.mvlocate"), "C:\\MorvaneConfig\\DataStore.mvlocate");
    EXPECT_EQ(text::joinPath("/srv/x/", "a.cfg"), "/srv/x/a.cfg");
    EXPECT_EQ(text::joinPath("D:\\", "a.cfg"), "D:\\a.cfg");
}

// White space at the start or end makes no empty words, and a mixed run of spaces, tabs or line
// breaks separates just once, so counting words by position is reliable.
TEST(TextHelpers, WordsSplitOnRunsOfWhiteSpace) {
    EXPECT_EQ(text::words("  Enter \t new\n\nunique role "),
              (std::vector<std::string>{"Enter", "new", "unique", "role"}));
}

} // namespace
} // namespace hvdlk

namespace hvdlk {
namespace {

TEST(AddressChecks, AcceptOnlyIpAddressesAsTyped) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.0.10", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"01.2.3.4", false},
        {" 10.0.0.1", false},
        {"10.0.0.1 ", false},
        {"halvorn.local", false},
        {"", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"2001:db8:0:0:0:0:2:1", true},
        {"1:2:3:4:5:6:7::", true},
        {"::ffff:10.0.0.1", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7", false},
        {"1::2::3", false},
        {":::", false},
        {"12345::1", false},
        {"fe80::1%eth0", false},
        {"[::1]", false},
        {"::1.2.3", false},
        {"g::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isIpAddress(c.text), c.valid) << c.text;
}

// The twenty-digit case does not fit in 64 bits, so the check has to look at characters and not
// convert. A true result says nothing about the value being a usable port: 0 passes too.
TEST(AddressChecks, PortsAreDigitsOnlyWithoutARangeLimit) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"443", true},   {"0", true},     {"0443", true},  {"99999999999999999999", true},
                 {"", false},     {" 443", false}, {"443 ", false}, {"-1", false},
                 {"+443", false}, {"44a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isDigitsOnly(c.text), c.valid) << c.text;
}

TEST(AddressChecks, HostNamesAreNamesAResolverTakesAsNamesAndCarryNothingElse) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"recorder-1.site.example", true},
        {"RECORDER", true},
        {"localhost.", true},
        // Windows networks name hosts with underscores, and the resolver takes them.
        {"rec_01.site.local", true},
        {"_rec", true},
        {"10.0.0.rec", true},
        {"0xrec", true},
        // A last label that is a number makes the resolver read the whole as an IPv4 address, in octal,
        // hexadecimal or a short form: another host than the one typed.
        {"10.0.0.5", false},
        {"192.168.001.010", false},
        {"10.1", false},
        {"0x7f.1", false},
        {"127.0x1", false},
        {"0X7F", false},
        {"rec.0x", false},
        {"2130706433", false},
        {"10.0.0.5.", false},
        {"recorder.10", false},
        {"recorder.", true},
        // An empty label names no host.
        {"1.2.3.4..", false},
        {"..", false},
        {".", false},
        {".recorder", false},
        {"rec..local", false},
        {"recorder..", false},
        {"", false},
        {" recorder", false},
        {"recorder ", false},
        {"user@recorder", false},
        {"recorder:8443", false},
        {"recorder/x", false},
        {"recorder?x", false},
        {"recorder#x", false},
        {"::1", false},
        {"[::1]", false},
        {"r\\x", false},
        {"r%40x", false},
        {"rëcorder", false},
        {"1@127.0.0.1:8443", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHostName(c.text), c.valid) << c.text;
}

TEST(AddressChecks, EveryServerCommandRefusesAnAddressThatWouldReachAnotherHost) {
    const std::string malformed = "The IP address is invalid or malformed:";
    struct Case {
        std::string ip;
        bool hostNames;
        std::optional<std::string> refusal;
    } cases[] = {
        {"192.168.1.8", false, std::nullopt},
        {"192.168.1.8", true, std::nullopt},
        {"::1", true, std::nullopt},
        {"rec_01.site.local", true, std::nullopt},
        {"rec_01.site.local", false, malformed + "rec_01.site.local"},
        {"192.168.001.010", true, malformed + "192.168.001.010"},
        {"192.168.001.010", false, malformed + "192.168.001.010"},
        {"10.1", true, malformed + "10.1"},
        {"0x7f.1", true, malformed + "0x7f.1"},
    };
    for (const auto& c : cases) {
        // The port is valid in the whole table, so a refusal here can only come from the address.
        const std::optional<SiteRefusal> refusal = siteRefusal(c.ip, "443", c.hostNames);
        EXPECT_EQ(refusal ? std::optional<std::string>(refusal->text) : std::nullopt, c.refusal)
            << c.ip << " " << c.hostNames;
        if (refusal) {
            EXPECT_EQ(refusal->code, Msg::InvalidAddress);
        }
    }
    // The address is good here, so the refusal comes from the port, whose leading space makes it
    // more than digits.
    EXPECT_EQ(siteRefusal("::1", " 443", true)->code, Msg::InvalidPort);
}

// The result has 4 bytes for IPv4 and 16 for IPv6, so its length tells the two apart. Each group
// gives two bytes, high byte first. In "FE80::a:1" three groups are written, so the gap stands for
// five, which is ten zero bytes, and "a" becomes 0, 0x0a. Text that is no IP address gives no
// value instead of an empty vector.
TEST(AddressChecks, AddressBytesAreInNetworkOrderWithTheGapFilledWithZeros) {
    using Bytes = std::vector<unsigned char>;
    const Bytes loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"192.168.0.10", Bytes{192, 168, 0, 10}},
        {"::1", loopback6},
        {"0:0:0:0:0:0:0:1", loopback6},
        {"::", Bytes(16, 0)},
        {"FE80::a:1", Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
        {"1:2:3:4:5:6:7::", Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
        {"::ffff:10.0.0.1", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
        {"1:2:3:4:5:6:1.2.3.4", Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
        {"recorder", std::nullopt},
        {"[::1]", std::nullopt},
        {"01.2.3.4", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipAddressBytes(c.text), c.bytes) << c.text;
}

} // namespace
} // namespace hvdlk

namespace hvdlk {
namespace {

// A command's files: what it gives its own bytes again is left alone, everything it changes is in its outcome
// with the bytes before and after, and a file written twice is one change from the first bytes to the last.
TEST(CommandFiles, EqualBytesAreNotWrittenAndEveryChangeIsInTheOutcome) {
    test::ScriptedFeedback feedback;
    fuzz::MemoryFiles files; // the fuzz targets' files in memory, which count the replacements that reach them
    // Put straight into the store, so this starting content is neither counted as a replacement
    // nor recorded as a change.
    files.files["C:/a.xml"] = "old";
    test::TestPlatform machine;
    // Only the file access is swapped for the in-memory store; the rest comes from the test
    // platform. These objects are declared before the context and so outlive it.
    Platform platform{files,          machine.processes,  machine.services, machine.programs,
                      machine.system, machine.executable, machine.text};
    CommandContext ctx(feedback, platform, SiteInfo{});

    // Written through the context, as a command would do it: this is the path on which equal bytes
    // are held back and changes are recorded. The store itself is used only to look at the result.
    ctx.platform.files.replaceFile("C:/a.xml", "old");
    EXPECT_EQ(files.replacements, 0);
    EXPECT_FALSE(ctx.outcome->changed());

    ctx.platform.files.replaceFile("C:/a.xml", "new");
    ctx.platform.files.replaceFile("C:/a.xml", "newer");
    ctx.platform.files.replaceFile("C:/b.xml", "");
    // Two writes to a.xml and one to b.xml. Each reaches the store at once, though the outcome
    // joins the first two into one change.
    EXPECT_EQ(files.replacements, 3);
    EXPECT_EQ(files.files["C:/a.xml"], "newer");
    // ASSERT ends the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(ctx.outcome->files.size(), 2u);
    // The outcome lists paths with backslashes, although the file was written, and is still
    // stored, under the name with a slash. Searching the outcome for the name as passed in would
    // miss it.
    EXPECT_EQ(ctx.outcome->files[0].path, "C:\\a.xml");
    // The bytes before the first write are kept when the second one comes, and the "new" in
    // between appears nowhere.
    EXPECT_EQ(ctx.outcome->files[0].before, "old");
    EXPECT_EQ(ctx.outcome->files[0].after, "newer");
    // A file that did not exist is a change even when it is made empty.
    EXPECT_EQ(ctx.outcome->files[1].path, "C:\\b.xml");
    EXPECT_TRUE(ctx.outcome->changed());
}

} // namespace
} // namespace hvdlk
