/*
 * These tests run the Playback Bridge commands against a test server, simulated files and
 * processes, and a scripted technician whose answers are queued before each run. A test puts files
 * and answers in place, runs one command, then compares what was shown, what the files hold and,
 * where a server is involved, how many requests arrived. The command that adds a user checks its
 * fields, asks for confirmation, tests the connection, asks for names and password, creates role
 * and user, and only then edits the daemon configuration. The file update and the cleanup are also
 * tested alone, with the search for the file, the folder prompts and the closing of the admin
 * panel. Since answers are taken in order, adding or moving a dialog in a command means changing
 * the queued answers here too.
 */
#include "tests/unit/BridgeCommandTest.h"

#include <gtest/gtest.h>

namespace hvdlk::bridge {
namespace {

TEST_F(ConfigurationCommandTest, ASuccessfulRunCreatesTheUserAndWritesItIntoTheDaemonConfiguration) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    // The answers are queued in the order the dialogs come: first the yes to the confirmation,
    // then role, user, password and repeated password. They must all be in place before run(),
    // which goes through the whole dialog in one call.
    feedback.answerYes();
    answerPrompts();
    run();

    EXPECT_EQ(shown(), (std::vector<Shown>{
                           {Kind::Confirmation, "Add Daskel User Confirmation",
                            "This will add a new user to Halvorn for the Playback Bridge to use. Please use a unique "
                            "rolename and username. Do you want to proceed?"},
                           {Kind::Snackbar, "", "Connection Successful"},
                           {Kind::Input, "Add Role", "Enter new unique role name:"},
                           {Kind::Input, "Add User", "Enter new unique username:"},
                           {Kind::PasswordInput, "Add User", "Enter new password:"},
                           {Kind::PasswordInput, "Add User", "Re-enter new password:"},
                           {Kind::Snackbar, "", "Role Created"},
                           {Kind::Success, "Success", "User added successfully"},
                           {Kind::Snackbar, "", "Updated " + CONFIG},
                           {Kind::Success, "Success", "Updating Successful"},
                       }));
    // Each question carries the key a presentation without dialogs answers it by.
    EXPECT_EQ(feedback.questions(),
              (std::vector<Question>{Question::AddBridgeUser, Question::Role, Question::BridgeUser,
                                     Question::BridgePassword, Question::RepeatedBridgePassword}));
    // The file receives the new user together with the address and port of the site the user was
    // created on, so the daemon logs in to that same server.
    EXPECT_EQ(root.readFile(CONFIG), configuredWith("bridge", "Secret123", "127.0.0.1", server.port()));
    // The command hands the new name and password back through these two strings, which are passed
    // to it inside BridgeUser. The tests of failing runs check that the old name is still in them.
    EXPECT_EQ(daskelUsername, "bridge");
    EXPECT_EQ(daskelPassword, "Secret123");
    EXPECT_EQ(requestCount(), 11u); // the connection test and the ten provisioning requests
    // An assertion rather than an expectation, because at(0) on an empty list would throw in the
    // next check.
    ASSERT_EQ(server.server->users().size(), 1u);
    // The server keeps a role's id as a number but the user's link to it as text, hence the
    // conversion. Equality here shows that the new user got the new role and not just that both
    // exist.
    EXPECT_EQ(server.server->users().at(0).roleId, std::to_string(server.server->roles().at(0).id));
    // All eleven requests travel over one kept connection; a client that reconnected for each
    // request would raise this count.
    EXPECT_EQ(server.server->connectionCount(), 1u);
}

TEST_F(ConfigurationCommandTest, FieldChecksComeFirstAndSendNothing) {
    // The port is put into the message exactly as typed, between "number: " and " The entry". An
    // empty port therefore leaves two blanks in a row, and " 443" gives two blanks before the
    // digits. In the third case both fields are wrong and the port's message comes, so the port is
    // checked before the address.
    struct Case {
        std::string ip;
        std::string port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", "", "Invalid port number:  The entry must be an integer value."},
        {"127.0.0.1", " 443", "Invalid port number:  443 The entry must be an integer value."},
        {"halvorn.local", "44x", "Invalid port number: 44x The entry must be an integer value."},
        {"halvorn.local", "443", "The IP address is invalid or malformed:halvorn.local"},
        {" 127.0.0.1", "443", "The IP address is invalid or malformed: 127.0.0.1"},
    };
    for (const auto& c : cases) {
        // No answer is queued, because these runs must end before the first question.
        ScriptedFeedback fresh;
        CommandContext ctx{fresh, machine.platform, SiteInfo{c.ip, c.port, "admin", "x"}};
        updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
        // The whole list is compared, so a confirmation shown before the field check would fail
        // the test as well.
        EXPECT_EQ(fresh.shown(),
                  (std::vector<Shown>{{Kind::Snackbar, "", c.message}, {Kind::Error, "Error", c.message}}))
            << c.ip << "/" << c.port;
    }
    // Checked after the loop, so it covers the five cases together.
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(ConfigurationCommandTest, IPv6LoopbackAndLeadingZeroPortsPass) {
    // A second server on the IPv6 loopback; the fixture's own server takes no part in this test.
    auto v6 = test::startStandin("::1");
    // Yes to the confirmation, then cancel at the first prompt: the run gets just far enough to
    // prove that the address and the port work.
    feedback.answerYes().answerCancel();
    // A port such as 40123 is passed as "040123". It has to pass the integer check and still be
    // read as decimal, or the connection test would go to another port.
    CommandContext ctx = context("::1", "0" + std::to_string(v6->port()));
    updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
    EXPECT_EQ(feedback.texts(Kind::Snackbar),
              (std::vector<std::string>{"Connection Successful", "Add New User Operation Aborted "}));
    // The one request is the connection test, and its arrival at this server shows that the padded
    // port was resolved correctly.
    EXPECT_EQ(v6->requests().size(), 1u);
}

TEST_F(ConfigurationCommandTest, DecliningTheConfirmationSendsNothing) {
    feedback.answerNo();
    run();
    EXPECT_EQ(feedback.texts(Kind::Snackbar), std::vector<std::string>{"Operation cancelled by user."});
    // The two entries are the confirmation itself and the notice that it was declined.
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(ConfigurationCommandTest, AWrongPasswordEndsAtTheConnectionTestWithTheHintDialogFirst) {
    feedback.answerYes();
    run("127.0.0.1", std::nullopt, "wrong");
    const std::string error = "Status code: 403: Forbidden";
    // The first entry is taken from the result itself, so this compares only what follows the
    // confirmation, whose text the successful run pins. The dialog comes before the snackbar here,
    // while the field checks show them the other way round.
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           shown().at(0),
                           {Kind::Error, "Error", "An error occurred: " + error + HINT},
                           {Kind::Snackbar, "", "Error: " + error + HINT},
                       }));
    // The refused connection test is the only request: no prompt is opened and nothing is created
    // once it fails.
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(daskelUsername, "old-user");
}

TEST_F(ConfigurationCommandTest, AnUnreachableServerIsReportedWithTheClientsText) {
    feedback.answerYes();
    // The object has to live until the run is over, since it stands for the port that refuses the
    // connection.
    const test::RefusingPort closed;
    run("127.0.0.1", closed.port());
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(1).kind, Kind::Error);
    // The rest of the text comes from the network client and can differ between systems, so only
    // the fixed beginning is compared. A search limited to position 0 is a test for "starts with";
    // the next check makes sure that a reason follows.
    EXPECT_EQ(shown().at(1).text.rfind("An error occurred: ", 0), 0u);
    EXPECT_GT(shown().at(1).text.size(), std::string("An error occurred: ").size());
}

TEST_F(ConfigurationCommandTest, CancellingAPromptCreatesNothing) {
    // The role name is given and the user name prompt is cancelled. This is the telling moment: a
    // command that created the role as soon as it knew its name would leave one behind.
    feedback.answerYes().answerText("BridgeRole").answerCancel();
    run();
    EXPECT_EQ(feedback.texts(Kind::Snackbar),
              (std::vector<std::string>{"Connection Successful", "Add New User Operation Aborted "}));
    EXPECT_TRUE(feedback.texts(Kind::Error).empty());
    // Only the connection test was sent, so creation waits until the last prompt has been
    // answered.
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_TRUE(server.server->roles().empty());
}

TEST_F(ConfigurationCommandTest, OnlyTheRepeatedPasswordIsAskedAgainWhenItDiffers) {
    // Role, user and first password. The three answers after them all go to the repeated password
    // prompt.
    feedback.answerYes().answerText("BridgeRole").answerText("bridge").answerText("Secret123");
    // "Secret124" differs in its last character and "secret123" only in case, so both must be
    // refused. The cancel then ends a loop that would otherwise ask on until the two passwords
    // match.
    feedback.answerText("Secret124").answerText("secret123").answerCancel();
    run();
    EXPECT_EQ(feedback.texts(Kind::Error),
              (std::vector<std::string>{"Passwords do not match.", "Passwords do not match."}));
    // One first entry and three repetitions: after a mismatch the first password is kept and its
    // prompt does not come back.
    EXPECT_EQ(feedback.texts(Kind::PasswordInput),
              (std::vector<std::string>{"Enter new password:", "Re-enter new password:", "Re-enter new password:",
                                        "Re-enter new password:"}));
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Add New User Operation Aborted ");
    EXPECT_EQ(requestCount(), 1u);
}

TEST_F(ConfigurationCommandTest, TakenNamesEndTheRunBeforeTheFileIsTouched) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    // The name is taken before the run starts. The role is created before the user, so the run
    // gets past the role and fails on the user.
    server.server->addUser("taken", "whatever1");

    feedback.answerYes();
    answerPrompts("BridgeRole", "taken");
    run();
    // The role made before the failure stays on the recorder; the message names it and what to do.
    const std::string userError =
        "username taken already exists in the system The user taken is already on the recorder: choose another user "
        "name, or remove that user on the recorder first (its password cannot be changed here). The role BridgeRole "
        "was created on the recorder and is left there: remove it on the recorder, or choose another role name.";
    EXPECT_EQ(feedback.texts(Kind::Error), std::vector<std::string>{"An error occurred: " + userError});
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Error: " + userError);
    // The command does not take back what it created before the failure, which is why its message
    // has to name the role.
    EXPECT_EQ(server.server->roles().size(), 1u); // the role stays

    ScriptedFeedback again;
    // Fresh feedback keeps the messages of the first run out of the second run's checks. The
    // server keeps its state, and the second part depends on that.
    feedback = again;
    feedback.answerYes();
    // The role name is the one the first run left on the server, so this time the run fails at the
    // role, before "fresh" can be created.
    answerPrompts("BridgeRole", "fresh");
    run();
    const std::string roleError = "Rolename BridgeRole already exists in the system";
    // The text ends without the advice about a role left behind, because this run created none.
    EXPECT_EQ(feedback.texts(Kind::Error), std::vector<std::string>{"An error occurred: " + roleError});
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Error: " + roleError);
    // The one user is "taken", added at the start of the test.
    EXPECT_EQ(server.server->users().size(), 1u);
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(daskelUsername, "old-user");
}

TEST_F(ConfigurationCommandTest, ARefusedRoleLinkEndsTheRunBeforeTheFileIsTouched) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    // The path carries the user's id. The server starts without users, so the user made in this
    // run is expected to get id 1; the refusal meets the step that links it to its role.
    server.server->answerStatus("/system/users/1/auth", 1, 500);
    feedback.answerYes();
    answerPrompts();
    run();
    const std::string error = "Status code: 500: Internal Server Error The role BridgeRole was created on the "
                              "recorder and is left there: remove it on the recorder, or choose another role name.";
    // Kept in one vector because the two iterators below must belong to the same container.
    const std::vector<Shown> all = shown();
    // Stepping back two places from the end is undefined on a shorter list, so the test has to
    // stop here if there are fewer entries.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<Shown>(all.end() - 2, all.end()),
              (std::vector<Shown>{{Kind::Error, "Error", "An error occurred: " + error},
                                  {Kind::Snackbar, "", "Error: " + error}}));
    // The message that the user was added also has to stay away: a user without its role does not
    // count as added.
    EXPECT_TRUE(feedback.texts(Kind::Success).empty());
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(daskelUsername, "old-user");
    // As many requests as in a run that succeeds, so the refusal comes after the role and the user
    // have been created.
    EXPECT_EQ(requestCount(), 11u);
}

// ---- the configuration file update ----

TEST_F(BridgeCommandTest, TheFileFoundOnAnyDriveIsUpdatedWithoutAPrompt) {
    root.writeFile("D:\\Program Files\\Morvane\\Daskel\\VmsDaemonConfig.cfg", DAEMON_CONFIG);
    updateFile();
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           {Kind::Snackbar, "", "Updated D:\\Program Files\\Morvane\\Daskel\\VmsDaemonConfig.cfg"},
                           {Kind::Success, "Success", "Updating Successful"},
                       }));
    // Address and port come from the site in the command's context, user and password from the
    // caller; the search for the file changes only where they are written.
    EXPECT_EQ(root.readFile("D:\\Program Files\\Morvane\\Daskel\\VmsDaemonConfig.cfg"),
              configuredWith("bridge", "Secret123", "10.0.0.5", "8443"));
    // Depth zero means that each wait cursor that was set has been taken back, so the technician
    // is not left with a busy pointer.
    EXPECT_EQ(feedback.waitCursorDepth(), 0);
}

TEST_F(BridgeCommandTest, NoFileAndTheFolderPromptDeclinedNamesTheDefaultPath) {
    // This answers the error dialog that offers the manual choice; with a no there, the folder
    // chooser does not open.
    feedback.answerNo();
    updateFile();
    // A failed search is reported in three steps: a snackbar, an error dialog about the file, and
    // the closing summary. The summary has no found path to name and falls back to the default
    // one.
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           {Kind::ErrorWithCancel, "Error",
                            "The file " + CONFIG + " was not found. Press OK to manually select the directory."},
                           {Kind::Snackbar, "", "VmsDaemonConfig.cfg file not found!"},
                           {Kind::Error, "Error",
                            "The file 'VmsDaemonConfig.cfg' was not found. Please check the directory or reinstall "
                            "the software."},
                           {Kind::Error, "Error", summaryFor(CONFIG)},
                       }));
}

TEST_F(BridgeCommandTest, AChosenFolderWithoutTheFileLeadsToASecondPromptNamingIt) {
    // The folder's name contains 403, the number that also stands in the refused login's message.
    // The two messages that name this folder end with HINT, while those that name only the file do
    // not, so the hint depends on the text of the message.
    const std::string chosen = root.root() + "/site403";
    fs::create_directories(chosen);
    // Yes opens the chooser, the folder answers it, and the no meets the second error dialog,
    // which names the path in the chosen folder.
    feedback.answerYes().answerFolder(chosen).answerNo();
    updateFile();
    const std::string backslashed = text::withBackslashes(chosen + "\\VmsDaemonConfig.cfg");
    // The second prompt was declined at its error dialog: the chooser came once.
    EXPECT_EQ(feedback.questions(), std::vector<Question>{Question::DaskelFolder});
    // Entries 0 and 5 are copied from the result, so only their presence is checked here; the test
    // before this one pins both texts. With fewer than six entries at(5) throws and the test
    // fails.
    EXPECT_EQ(shown(),
              (std::vector<Shown>{
                  shown().at(0),
                  {Kind::FolderChooser, "Select Directory", ""},
                  {Kind::Snackbar, "", "VmsDaemonConfig.cfg file not found!"},
                  {Kind::ErrorWithCancel, "Error",
                   "The file " + backslashed + " was not found. Press OK to manually select the directory." + HINT},
                  {Kind::Snackbar, "", "VmsDaemonConfig.cfg file not found!"},
                  shown().at(5),
                  {Kind::Error, "Error", summaryFor(backslashed) + HINT},
              }));
}

TEST_F(BridgeCommandTest, AChosenFolderHoldingTheFileIsUpdated) {
    // The folder ends with its separator, so the file name is appended directly; a command that
    // added another separator would name a different path.
    const std::string chosen = root.root() + "/chosen/";
    root.writeFile(chosen + "VmsDaemonConfig.cfg", DAEMON_CONFIG);
    feedback.answerYes().answerFolder(chosen);
    updateFile();
    EXPECT_EQ(root.readFile(chosen + "VmsDaemonConfig.cfg"), configuredWith("bridge", "Secret123", "10.0.0.5", "8443"));
    EXPECT_EQ(feedback.texts(Kind::Success), std::vector<std::string>{"Updating Successful"});
}

TEST_F(BridgeCommandTest, BrokenDocumentsAreReportedAndLeftAsTheyWere) {
    struct Case {
        std::string content;
        std::string message;
    } cases[] = {
        {"", "An error occurred: " + CONFIG + " is missing a required element try a clean reinstall."},
        {"<Config><CmnServ>", "An error occurred: " + CONFIG + " is missing a required element try a clean reinstall."},
        {"<Config><CmnServ name=\"",
         "An error occurred: " + CONFIG + " is missing a required element try a clean reinstall."},
        {"<Config/>\nleft over", "An error occurred: junk after document element: line 2, column 0"},
        {"<Config>&nbsp;</Config>", "An error occurred: undefined entity: line 1, column 8"},
    };
    for (const auto& c : cases) {
        ScriptedFeedback fresh;
        // Without this the messages of earlier cases would still be in the list.
        feedback = fresh;
        root.writeFile(CONFIG, c.content);
        updateFile();
        EXPECT_EQ(shown(), (std::vector<Shown>{{Kind::Snackbar, "", c.message},
                                               {Kind::Error, "Error", c.message},
                                               {Kind::Error, "Error", summaryFor(CONFIG)}}));
        // A document that cannot be parsed must not be replaced by an empty or shortened one; the
        // technician may still need its content.
        EXPECT_EQ(root.readFile(CONFIG), c.content);
    }
}

TEST_F(BridgeCommandTest, AFailureTextShowsItsPathWithBackslashes) {
    // A chosen folder (Qt's form, "/" separators) in which the file's name is taken by a folder: reading fails
    // with a text that names the path.
    const std::string chosen = root.root() + "/chosen";
    // Creating a folder under the file's name makes the path exist and yet impossible to read as a
    // file, which brings a failure that names the path without depending on access rights.
    fs::create_directories(chosen + "/VmsDaemonConfig.cfg");
    feedback.answerYes().answerFolder(chosen);
    updateFile();
    const std::string backslashed = text::withBackslashes(chosen + "\\VmsDaemonConfig.cfg");
    // The five are the error dialog with its choice, the chooser, the snackbar, the error dialog
    // and the summary. The indexes below rely on this number.
    ASSERT_EQ(shown().size(), 5u);
    // The reason within the text comes from the system and varies, so the message is taken from
    // the snackbar and then compared with the dialog, which must say the same.
    const std::string message = shown().at(2).text;
    EXPECT_EQ(message.rfind("An error occurred: ", 0), 0u) << message;
    EXPECT_NE(message.find(backslashed), std::string::npos) << message;
    // The whole message is searched, so a path that appears a second time inside the system's
    // reason has to be converted too.
    EXPECT_EQ(message.find('/'), std::string::npos) << message;
    EXPECT_EQ(shown().at(2), (Shown{Kind::Snackbar, "", message}));
    EXPECT_EQ(shown().at(3), (Shown{Kind::Error, "Error", message}));
    EXPECT_EQ(shown().at(4), (Shown{Kind::Error, "Error", summaryFor(backslashed)}));
}

TEST_F(BridgeCommandTest, ADocumentWithoutCmnSysIsNotWritten) {
    // One of the elements the update works on is present and the other is not. The edit fails
    // partway, and nothing of it may reach the disk.
    const std::string noCmnSys = "<Config><CmnServ/></Config>";
    root.writeFile(CONFIG, noCmnSys);
    updateFile();
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(0).kind, Kind::Snackbar);
    EXPECT_EQ(shown().at(0).text.rfind("An error occurred: ", 0), 0u);
    EXPECT_NE(shown().at(0).text.find("CmnSys"), std::string::npos);
    EXPECT_EQ(shown().at(1), (Shown{Kind::Error, "Error", shown().at(0).text}));
    EXPECT_EQ(shown().at(2).text, summaryFor(CONFIG));
    EXPECT_EQ(root.readFile(CONFIG), noCmnSys);
}

TEST_F(BridgeCommandTest, TheSameEditTwiceLeavesTheFileByteForByte) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    updateFile();
    // The first run does change the file, so the comparison is with its result and not with the
    // original document. A repeated edit that added elements again or changed the formatting would
    // show here.
    const std::string first = root.readFile(CONFIG);
    updateFile();
    EXPECT_EQ(root.readFile(CONFIG), first);
}

// ---- the admin panel ----

const Shown CLOSE_PANEL_QUESTION{Kind::Confirmation, "Close VmsAdminPanel.exe",
                                 "VmsAdminPanel.exe is currently running. Do you want to close it to apply the "
                                 "changes?"};
const Shown PANEL_TIMEOUT{Kind::Error, "Error", "Timeout waiting for VmsAdminPanel.exe to close."};

TEST_F(BridgeCommandTest, NoAdminPanelMeansNoQuestion) {
    // Another program is running, so the process list is not empty and the test shows that its
    // name is looked at.
    machine.processes.start(7, "explorer.exe");
    root.writeFile(CONFIG, DAEMON_CONFIG);
    updateFile();
    EXPECT_TRUE(feedback.texts(Kind::Confirmation).empty());
    EXPECT_EQ(feedback.texts(Kind::Success), std::vector<std::string>{"Updating Successful"});
}

TEST_F(BridgeCommandTest, DecliningToCloseTheAdminPanelEndsTheUpdate) {
    // The reference stays with the simulated process, so the test can see afterwards what the
    // command did to it.
    const auto& panel = machine.processes.start(40, "VmsAdminPanel.exe");
    root.writeFile(CONFIG, DAEMON_CONFIG);
    feedback.answerNo();
    updateFile();
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           CLOSE_PANEL_QUESTION,
                           {Kind::Snackbar, "", "Operation cancelled by user."},
                           {Kind::Error, "Error", "Operation cancelled by user."},
                           {Kind::Error, "Error", summaryFor(CONFIG)},
                       }));
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_TRUE(panel.running);
    // The sum covers both ways of ending a process: after a no, the panel is neither asked to
    // close nor forced.
    EXPECT_EQ(panel.endRequests + panel.forcedEnds, 0);
}

TEST_F(BridgeCommandTest, APanelFoundByAnyCaseOrWithinALongerNameIsClosedAndTheUpdateGoesOn) {
    // The name is found regardless of case and anywhere within a longer name, so "Old
    // VmsAdminPanel.exe.bak" counts as the panel too. Whoever tightens this match changes which
    // programs are closed.
    for (const char* name : {"VmsAdminPanel.exe", "vmsadminpanel.EXE", "Old VmsAdminPanel.exe.bak"}) {
        SCOPED_TRACE(name);
        // Each name gets its own process list, so that number 40 is free again and no panel of an
        // earlier round is found. The platform is put together by hand for this: everything but
        // the processes comes from the fixture's machine.
        test::FakeProcesses processes;
        Platform platform{machine.files,  processes,          machine.services, machine.programs,
                          machine.system, machine.executable, machine.text};
        processes.start(7, "explorer.exe");
        const auto& panel = processes.start(40, name);
        root.writeFile(CONFIG, DAEMON_CONFIG);
        feedback = ScriptedFeedback();
        feedback.answerYes();
        CommandContext ctx{feedback, platform, SiteInfo{"10.0.0.5", "8443", "admin", "x"}};
        int errorflags = 0;
        std::vector<std::string> filepaths;
        buttonAction(ctx, "bridge", "Secret123", errorflags, filepaths);
        // The question shows the fixed program name, even when the process found is called
        // something else.
        EXPECT_EQ(feedback.texts(Kind::Confirmation), std::vector<std::string>{CLOSE_PANEL_QUESTION.text});
        EXPECT_EQ(errorflags, 0);
        EXPECT_FALSE(panel.running);
        // One request is enough because this process ends when asked; the forced end is kept for
        // those that do not.
        EXPECT_EQ(panel.endRequests, 1);
        EXPECT_EQ(panel.forcedEnds, 0);
        EXPECT_EQ(root.readFile(CONFIG), configuredWith("bridge", "Secret123", "10.0.0.5", "8443"));
    }
}

// A panel that stays open: the wait checks for it 101 times, a tenth of a second apart on the injected clock,
// then gives up; the file is not touched.
TEST_F(BridgeCommandTest, APanelThatStaysOpenEndsInTheTimeoutAfter101Checks) {
    struct Case {
        std::string name;
        std::function<void(test::FakeProcesses&)> arrange;
    } cases[] = {
        // Only the first one found is ended; the wait keeps finding the other.
        {"two panels",
         [](test::FakeProcesses& p) {
             p.start(40, "VmsAdminPanel.exe");
             p.start(44, "VmsAdminPanel.exe");
         }},
        // The platform refuses to end it (no rights): no failure of its own, the panel stays and is waited for.
        {"refused", [](test::FakeProcesses& p) { p.start(40, "VmsAdminPanel.exe").refusesToEnd = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeProcesses processes;
        Platform platform{machine.files,  processes,          machine.services, machine.programs,
                          machine.system, machine.executable, machine.text};
        c.arrange(processes);
        root.writeFile(CONFIG, DAEMON_CONFIG);
        // The recorded sleeps belong to the shared machine, so those of the case before would be
        // counted again.
        machine.system.sleeps.clear();
        feedback = ScriptedFeedback();
        int listingsAtQuestion = -1;
        // Looking for the panel before the question also lists the processes. Noting the count
        // while the question is open leaves only the listings made afterwards for the check below.
        feedback.whileAsking = [&](const Shown&) { listingsAtQuestion = processes.listings(); };
        feedback.answerYes();
        CommandContext ctx{feedback, platform, SiteInfo{"10.0.0.5", "8443", "admin", "x"}};
        int errorflags = 0;
        std::vector<std::string> filepaths;
        buttonAction(ctx, "bridge", "Secret123", errorflags, filepaths);
        // buttonAction reports its result through errorflags and filepaths; this call turns them
        // into the closing summary expected below.
        showUpdateResult(feedback, filepaths, errorflags);

        EXPECT_EQ(shown(), (std::vector<Shown>{
                               CLOSE_PANEL_QUESTION, PANEL_TIMEOUT, {Kind::Error, "Error", summaryFor(CONFIG)}}));
        EXPECT_EQ(processes.listings() - listingsAtQuestion, 101);
        // 101 pauses of 100 ms make 10.1 seconds on the simulated clock, with no real waiting. The
        // list is compared whole, so an extra wait while ending the panel, such as the one before
        // a forced end, would fail the test.
        EXPECT_EQ(machine.system.sleeps, std::vector<std::chrono::milliseconds>(101, std::chrono::milliseconds(100)));
        EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
        // The panel is asked once, before the waiting starts; the 101 checks only look and do not
        // ask again.
        EXPECT_EQ(processes.programs().at(0).endRequests, 1);
        // This holds for the case with two panels: the second keeps running untouched, and that is
        // what lets the wait run out.
        if (processes.programs().size() > 1) {
            EXPECT_EQ(processes.programs().at(1).endRequests + processes.programs().at(1).forcedEnds, 0);
            EXPECT_TRUE(processes.programs().at(1).running);
        }
    }
}

TEST_F(BridgeCommandTest, APanelThatWasClosedDuringTheQuestionLeavesNothingToEnd) {
    // While the question is open the technician closes the panel, and its number goes to another program;
    // later a new panel may even take it. Only the panel found before the question may be ended.
    for (const char* newcomer : {"notepad.exe", "VmsAdminPanel.exe"}) {
        SCOPED_TRACE(newcomer);
        test::FakeProcesses processes;
        Platform platform{machine.files,  processes,          machine.services, machine.programs,
                          machine.system, machine.executable, machine.text};
        // This reference is used again after another process has been added from within the
        // question, so the list of simulated processes must keep its elements in place as it
        // grows.
        auto& panel = processes.start(40, "VmsAdminPanel.exe");
        test::FakeProcesses::Program* other = nullptr;
        feedback = ScriptedFeedback();
        // The hook runs between finding the panel and ending it. The panel has to stop before the
        // newcomer starts, so that number 40 passes from one to the other as it can on a real
        // system.
        feedback.whileAsking = [&](const Shown&) {
            panel.running = false;
            other = &processes.start(40, newcomer);
        };
        feedback.answerYes();
        root.writeFile(CONFIG, DAEMON_CONFIG);
        CommandContext ctx{feedback, platform, SiteInfo{"10.0.0.5", "8443", "admin", "x"}};
        int errorflags = 0;
        std::vector<std::string> filepaths;
        buttonAction(ctx, "bridge", "Secret123", errorflags, filepaths);

        // Shows that the question was asked and the hook ran; otherwise the lines below would
        // follow a null pointer.
        ASSERT_NE(other, nullptr);
        // The newcomer has the panel's number and in the second round its name as well, so neither
        // is enough to identify the process. The command has to hold on to the very process it
        // found.
        EXPECT_TRUE(other->running);
        EXPECT_EQ(other->endRequests + other->forcedEnds, 0);
        EXPECT_EQ(panel.endRequests + panel.forcedEnds, 0);
        // A new panel is waited for like any panel that stays open.
        EXPECT_EQ(errorflags, std::string(newcomer) == "notepad.exe" ? 0 : 1);
    }
}

TEST_F(BridgeCommandTest, ProcessesThatCannotBeListedEndTheUpdateInOrder) {
    // The listing fails with this text. The message shown has a backslash in place of the slash,
    // as the file messages have.
    machine.processes.listFailure = "Access is denied: /proc";
    root.writeFile(CONFIG, DAEMON_CONFIG);
    updateFile();
    const std::string message = "An error occurred: Access is denied: \\proc";
    EXPECT_EQ(shown(), (std::vector<Shown>{{Kind::Snackbar, "", message},
                                           {Kind::Error, "Error", message},
                                           {Kind::Error, "Error", summaryFor(CONFIG)}}));
    // The processes are looked at before the file is written, so a failure there leaves the
    // configuration as it was.
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
}

TEST(CloseProgram, AProcessThatIgnoresTheRequestIsForcedAfterFiveSeconds) {
    test::TestPlatform machine;
    // An ended process of the same name stands first, so the search must pass over it and go on to
    // the running one.
    machine.processes.start(7, "VmsAdminPanel.exe").running = false;
    auto& stubborn = machine.processes.start(12, "VmsAdminPanel.exe");
    stubborn.endsWhenAsked = false;
    // The name is given in capitals and without its extension, which still matches because any
    // part of the process name will do.
    auto found = closeProgram::isProgramRunning(machine.processes, "VMSADMINPANEL");
    // The next line dereferences the result, so the test must stop if nothing was found.
    ASSERT_TRUE(found);
    closeProgram::terminateProgram(machine.system, *found);
    EXPECT_FALSE(stubborn.running);
    EXPECT_EQ(stubborn.endRequests, 1);
    EXPECT_EQ(stubborn.forcedEnds, 1);
    // The time comes from the recorded sleeps, so the test itself does not wait. The request comes
    // first, and force follows only when the five seconds have passed.
    EXPECT_EQ(machine.system.slept(), std::chrono::seconds(5));
}

TEST(CloseProgram, AProcessThatEndedSinceTheListingIsPassedOver) {
    // The first one listed ends between the listing and the opening; the next of the name is the one found.
    class EndingOnOpen : public test::FakeProcesses {
    public:
        // Null stands for a process that is gone by the time it is opened. Process 40 remains in
        // the listing, which puts the test exactly between the two steps.
        std::unique_ptr<HeldProcess> open(const ProcessInfo& process) override {
            if (process.pid == 40)
                return nullptr;
            return FakeProcesses::open(process);
        }
    } processes;
    processes.start(40, "VmsAdminPanel.exe");
    auto& second = processes.start(44, "VmsAdminPanel.exe");
    test::RecordingSystemInfo system;
    auto found = closeProgram::isProgramRunning(processes, "VmsAdminPanel.exe");
    ASSERT_TRUE(found);
    closeProgram::terminateProgram(system, *found);
    EXPECT_EQ(second.endRequests, 1);
    // The process that could not be opened receives no request, though it was first in the
    // listing.
    EXPECT_EQ(processes.programs().at(0).endRequests, 0);
}

// ---- Cleanup ----

TEST_F(CleanupTest, BothFilesAreCleaned) {
    configure();
    root.writeFile(LOGGER, LOGGER_FILE);
    runCleanup();
    EXPECT_EQ(feedback.texts(Kind::Snackbar), (std::vector<std::string>{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(shown().size(), 2u);
    const std::string config = root.readFile(CONFIG);
    EXPECT_EQ(config.find("<Hv>"), std::string::npos);
    // A setting that does not belong to the bridge has to survive, so the cleanup must take out
    // its own entries and not replace the whole document.
    EXPECT_NE(config.find("PrimaryDbSizeApproximationFactor"), std::string::npos);
    EXPECT_EQ(root.readFile(LOGGER), LOGGER_CLEANED);
}

TEST_F(CleanupTest, AConfigurationWithoutTheBridgeIsLeftByteForByteAndTheLoggerStillRewritten) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    root.writeFile(LOGGER, LOGGER_CLEANED);
    // The second run starts from the result of the first, so this also shows that the cleanup can
    // be repeated without further changes.
    runCleanup();
    runCleanup();
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(root.readFile(LOGGER), LOGGER_CLEANED);
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Cleanup complete.");
}

TEST_F(CleanupTest, OutcomesWhenFilesAreMissingOrBroken) {
    const std::string configured = configuredWith("u", "p", "h", "1");
    // A file given as nullopt does not exist, while an empty string makes an empty file; the two
    // end in different messages. The configuration comes first, so in the first three cases its
    // failure ends the cleanup before the logger is touched. In the last two the configuration has
    // already been cleaned when the logger fails, and it is not restored.
    struct Case {
        std::string name;
        std::optional<std::string> config;
        std::optional<std::string> logger;
        std::string lastSnackbar;
        bool configChanged;
    } cases[] = {
        {"no configuration", std::nullopt, LOGGER_FILE, "VmsDaemonConfig.cfg file not found!", false},
        {"no CmnServ", std::string("<Config><CmnSys/></Config>"), LOGGER_FILE, "An error occurred: ", false},
        {"empty configuration", std::string(), LOGGER_FILE, "An error occurred: no element found:", false},
        {"no logger", configured, std::nullopt, "DaemonLogger.xml file not found!", true},
        {"empty logger", configured, std::string(), "An error occurred: no element found:", true},
    };
    for (const auto& c : cases) {
        test::TempSystemRoot machineRoot; // each case on a machine of its own
        feedback = ScriptedFeedback();
        if (c.config)
            machineRoot.writeFile(CONFIG, *c.config);
        if (c.logger)
            machineRoot.writeFile(LOGGER, *c.logger);
        feedback.answerNo(); // a folder prompt, if one comes, is declined
        runCleanup();
        const auto snackbars = feedback.texts(Kind::Snackbar);
        EXPECT_EQ(snackbars.front(), "Cleaning up...") << c.name;
        // lastSnackbar is only the beginning of the expected text, because the parser's position
        // or the name of the element may follow. The actual text is printed if the check fails.
        EXPECT_EQ(snackbars.back().rfind(c.lastSnackbar, 0), 0u) << c.name << ": " << snackbars.back();
        // The cleanup tells of its failures by snackbar alone, unlike the file update, which also
        // opens error dialogs.
        EXPECT_TRUE(feedback.texts(Kind::Error).empty()) << c.name;
        if (c.config) {
            EXPECT_EQ(machineRoot.readFile(CONFIG) != *c.config, c.configChanged) << c.name;
        }
        if (c.logger) {
            // In none of the cases does the logger change: it is either not reached or cannot be
            // parsed.
            EXPECT_EQ(machineRoot.readFile(LOGGER), *c.logger) << c.name;
        }
    }
}

TEST_F(CleanupTest, AChosenFolderWithoutTheFileFailsWithoutASecondPrompt) {
    const std::string chosen = root.root() + "/chosen";
    fs::create_directories(chosen);
    feedback.answerYes().answerFolder(chosen);
    runCleanup();
    // The file update asks a second time when the chosen folder lacks the file; the cleanup goes
    // on with the chosen path and fails when it is read.
    EXPECT_EQ(feedback.texts(Kind::ErrorWithCancel).size(), 1u);
    const std::string last = feedback.texts(Kind::Snackbar).back();
    EXPECT_EQ(last.rfind("An error occurred: ", 0), 0u);
    EXPECT_NE(last.find(chosen), std::string::npos) << last; // shown as it came, "/" and all
}

// Rewriting it would still change it (the declaration goes, LF turns into CR LF) and tell of a change that takes
// nothing out.
TEST_F(CleanupTest, ALoggerWithoutBridgeEntriesIsLeftByteForByte) {
    const std::string otherLoggersOnly = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                         "<log4net>\n"
                                         "  <logger name=\"CmnServ.Other\">\n"
                                         "    <level value=\"INFO\"/>\n"
                                         "  </logger>\n"
                                         "\n"
                                         "</log4net>\n";
    root.writeFile(CONFIG, DAEMON_CONFIG);
    root.writeFile(LOGGER, otherLoggersOnly);
    // The context is kept in the test because the outcome is read from it after the run.
    CommandContext ctx = context();
    cleanup(ctx);
    EXPECT_EQ(feedback.texts(Kind::Snackbar), (std::vector<std::string>{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(root.readFile(LOGGER), otherLoggersOnly);
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    // Finishing and changing something are separate results: this run is complete although its
    // list of changed files is empty.
    EXPECT_TRUE(ctx.outcome->completed);
    EXPECT_TRUE(ctx.outcome->files.empty());
    EXPECT_FALSE(ctx.outcome->changed());
}

TEST_F(CleanupTest, FilesNotInTheirPlacesAreAskedForAndCleanedInTheChosenFolders) {
    const std::string configFolder = root.root() + "/site/config";
    const std::string loggerFolder = root.root() + "/site/logger/"; // a folder given with its separator
    root.writeFile(configFolder + "/VmsDaemonConfig.cfg", configuredWith("u", "p", "h", "1"));
    root.writeFile(loggerFolder + "DaemonLogger.xml", LOGGER_FILE);
    // Two pairs of answers, the configuration's first and the logger's second. The folders differ,
    // so swapped answers would leave both files unfound.
    feedback.answerYes().answerFolder(configFolder).answerYes().answerFolder(loggerFolder);
    runCleanup();
    const Shown chooser{Kind::FolderChooser, "Select Directory", ""};
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           {Kind::Snackbar, "", "Cleaning up..."},
                           {Kind::ErrorWithCancel, "Error",
                            "The file " + CONFIG + " was not found. Press OK to manually select the directory."},
                           chooser,
                           {Kind::ErrorWithCancel, "Error",
                            "The file " + LOGGER + " was not found. Press OK to manually select the directory."},
                           chooser,
                           {Kind::Snackbar, "", "Cleanup complete."},
                       }));
    EXPECT_EQ(root.readFile(configFolder + "/VmsDaemonConfig.cfg").find("<Hv>"), std::string::npos);
    EXPECT_EQ(root.readFile(loggerFolder + "DaemonLogger.xml"), LOGGER_CLEANED);
}

TEST_F(CleanupTest, AChosenFolderIsJoinedWithTheFileNameByOneSeparator) {
    // The missing file's path, as the failure names it unchanged, shows how folder and name were joined.
    const std::string folder = root.root() + "/chosen";
    fs::create_directories(folder);
    // Without a separator at the end, the folder and the name are joined by a backslash; with "/"
    // at the end, the name follows directly. The folder stays empty, so both cases fail and name
    // the joined path.
    struct Case {
        std::string chosen;
        std::string joined;
    } cases[] = {
        {folder, folder + "\\VmsDaemonConfig.cfg"},
        {folder + "/", folder + "/VmsDaemonConfig.cfg"},
    };
    for (const auto& c : cases) {
        feedback = ScriptedFeedback();
        feedback.answerYes().answerFolder(c.chosen);
        runCleanup();
        const std::string last = feedback.texts(Kind::Snackbar).back();
        EXPECT_EQ(last.rfind("An error occurred: ", 0), 0u) << last;
        // The quotes belong to the search, so the path has to match from end to end, and a doubled
        // or mixed separator would not be found.
        EXPECT_NE(last.find("'" + c.joined + "'"), std::string::npos) << last;
    }
}

} // namespace
} // namespace hvdlk::bridge
