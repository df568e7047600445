#include "bridge/CleanupCommand.h"
#include "bridge/ConfigurationCommand.h"
#include "bridge/closeProgram.h"
#include "common/Text.h"
#include "discovery/FixedPaths.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace hvdlk::bridge {
namespace {

namespace fs = std::filesystem;
using test::ScriptedFeedback;
using test::Shown;
using Kind = Shown::Kind;

const std::string HINT = " - Please check your username and password and permissions.";
const std::string CONFIG = VMS_DAEMON_CONFIG_PATH;
const std::string LOGGER = DAEMON_LOGGER_PATH;

const std::string DAEMON_CONFIG = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<Config>\n"
                                  "  <CmnServ>\n"
                                  "    <ConfigItem name=\"Port\" type=\"Int\" value=\"9000\"/>\n"
                                  "  </CmnServ>\n"
                                  "  <CmnSys>\n"
                                  "    <Storage>\n"
                                  "      <ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"0\"/>\n"
                                  "    </Storage>\n"
                                  "  </CmnSys>\n"
                                  "</Config>\n";

std::string configuredWith(const std::string& user, const std::string& password, const std::string& host,
                           const std::string& port) {
    return "<?xml version=\"1.0\" ?>\r\n"
           "<Config>\r\n"
           "\t<CmnServ>\r\n"
           "\t\t<ConfigItem name=\"Port\" type=\"Int\" value=\"9000\"/>\r\n"
           "\t\t<Hv>\r\n"
           "\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"" + user + "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"" + password + "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"" + host + "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" + port + "\"/>\r\n"
           "\t\t</Hv>\r\n"
           "\t</CmnServ>\r\n"
           "\t<CmnSys>\r\n"
           "\t\t<Storage>\r\n"
           "\t\t\t<ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"1\"/>\r\n"
           "\t\t\t<ConfigItem name=\"DisableLowDiskSpaceDeletionOnSecondaryDataVolume\" type=\"Boolean\" "
           "value=\"1\"/>\r\n"
           "\t\t\t<ConfigItem name=\"PrimaryDbSizeApproximationFactor\" type=\"Float\" value=\"0.05\"/>\r\n"
           "\t\t</Storage>\r\n"
           "\t</CmnSys>\r\n"
           "</Config>\r\n";
}

// Host processes named VmsAdminPanel.exe (copies of sleep), reaped as they end.
class AdminPanels {
public:
    explicit AdminPanels(const test::TempSystemRoot& root) : program_(root.host("C:\\VmsAdminPanel.exe")) {
        root.makeFolder("C:\\");
        fs::copy_file("/bin/sleep", program_);
    }
    ~AdminPanels() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // ignoreTerm: a panel that does not end when asked. Returns once the child runs the panel program.
    pid_t start(bool ignoreTerm = false) {
        // The pipe closes on exec, so the end of the parent's read marks the moment the child is the panel.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            ::execl(program_.c_str(), "VmsAdminPanel.exe", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        pids_.push_back(pid);
        return pid;
    }

private:
    std::string program_;
    std::vector<pid_t> pids_;
};

class BridgeCommandTest : public ::testing::Test {
protected:
    test::TempSystemRoot root;
    test::TestPlatform machine;
    ScriptedFeedback feedback;
    std::string daskelUsername = "old-user";
    std::string daskelPassword = "old-password";

    CommandContext context(const std::string& ip = "127.0.0.1", const std::string& port = "443",
                           const std::string& user = test::STANDIN_ADMIN,
                           const std::string& password = test::STANDIN_ADMIN_PASSWORD) {
        return CommandContext{feedback, machine.platform, SiteInfo{ip, port, user, password}};
    }

    // Runs buttonAction and showUpdateResult as the command does after creating the user.
    void updateFile(const std::string& ip = "10.0.0.5", const std::string& port = "8443") {
        CommandContext ctx = context(ip, port);
        int errorflags = 0;
        std::vector<std::string> filepaths;
        buttonAction(ctx, "bridge", "Secret123", errorflags, filepaths);
        showUpdateResult(feedback, filepaths, errorflags);
    }

    std::vector<Shown> shown() const { return feedback.shown(); }
};

std::string summaryFor(const std::string& path) {
    return "Error summary:\nAn error occurred while updating the file\n'" + path +
           "'.\nPlease check the file and try again.";
}

// ---- the whole command against the recording server's stand-in ----

class ConfigurationCommandTest : public BridgeCommandTest {
protected:
    test::StandinFixture server;

    void run(const std::string& ip = "127.0.0.1", std::optional<std::string> port = std::nullopt,
             const std::string& password = test::STANDIN_ADMIN_PASSWORD) {
        CommandContext ctx = context(ip, port.value_or(server.port()), test::STANDIN_ADMIN, password);
        updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
    }
    void answerPrompts(const std::string& role = "BridgeRole", const std::string& user = "bridge") {
        feedback.answerText(role).answerText(user).answerText("Secret123").answerText("Secret123");
    }
    std::size_t requestCount() const { return server.server->requests().size(); }
};

TEST_F(ConfigurationCommandTest, ASuccessfulRunCreatesTheUserAndWritesItIntoTheDaemonConfiguration) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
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
    EXPECT_EQ(root.readFile(CONFIG), configuredWith("bridge", "Secret123", "127.0.0.1", server.port()));
    EXPECT_EQ(daskelUsername, "bridge");
    EXPECT_EQ(daskelPassword, "Secret123");
    EXPECT_EQ(requestCount(), 11u); // the connection test and the ten provisioning requests
    ASSERT_EQ(server.server->users().size(), 1u);
    EXPECT_EQ(server.server->users().at(0).roleId, std::to_string(server.server->roles().at(0).id));
    EXPECT_EQ(server.server->connectionCount(), 1u);
}

TEST_F(ConfigurationCommandTest, FieldChecksComeFirstAndSendNothing) {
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
        ScriptedFeedback fresh;
        CommandContext ctx{fresh, machine.platform, SiteInfo{c.ip, c.port, "admin", "x"}};
        updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
        EXPECT_EQ(fresh.shown(), (std::vector<Shown>{{Kind::Snackbar, "", c.message}, {Kind::Error, "Error", c.message}}))
            << c.ip << "/" << c.port;
    }
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(ConfigurationCommandTest, IPv6LoopbackAndLeadingZeroPortsPass) {
    auto v6 = test::startStandin("::1");
    feedback.answerYes().answerCancel();
    CommandContext ctx = context("::1", "0" + std::to_string(v6->port()));
    updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
    EXPECT_EQ(feedback.texts(Kind::Snackbar),
              (std::vector<std::string>{"Connection Successful", "Add New User Operation Aborted "}));
    EXPECT_EQ(v6->requests().size(), 1u);
}

TEST_F(ConfigurationCommandTest, DecliningTheConfirmationSendsNothing) {
    feedback.answerNo();
    run();
    EXPECT_EQ(feedback.texts(Kind::Snackbar), std::vector<std::string>{"Operation cancelled by user."});
    EXPECT_EQ(shown().size(), 2u);
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(ConfigurationCommandTest, AWrongPasswordEndsAtTheConnectionTestWithTheHintDialogFirst) {
    feedback.answerYes();
    run("127.0.0.1", std::nullopt, "wrong");
    const std::string error = "Status code: 403: Forbidden";
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           shown().at(0),
                           {Kind::Error, "Error", "An error occurred: " + error + HINT},
                           {Kind::Snackbar, "", "Error: " + error + HINT},
                       }));
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(daskelUsername, "old-user");
}

TEST_F(ConfigurationCommandTest, AnUnreachableServerIsReportedWithTheClientsText) {
    feedback.answerYes();
    const std::string closedPort = server.port();
    server.server->stop();
    run("127.0.0.1", closedPort);
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(1).kind, Kind::Error);
    EXPECT_EQ(shown().at(1).text.rfind("An error occurred: ", 0), 0u);
    EXPECT_GT(shown().at(1).text.size(), std::string("An error occurred: ").size());
}

TEST_F(ConfigurationCommandTest, CancellingAPromptCreatesNothing) {
    feedback.answerYes().answerText("BridgeRole").answerCancel();
    run();
    EXPECT_EQ(feedback.texts(Kind::Snackbar),
              (std::vector<std::string>{"Connection Successful", "Add New User Operation Aborted "}));
    EXPECT_TRUE(feedback.texts(Kind::Error).empty());
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_TRUE(server.server->roles().empty());
}

TEST_F(ConfigurationCommandTest, OnlyTheRepeatedPasswordIsAskedAgainWhenItDiffers) {
    feedback.answerYes().answerText("BridgeRole").answerText("bridge").answerText("Secret123");
    feedback.answerText("Secret124").answerText("secret123").answerCancel();
    run();
    EXPECT_EQ(feedback.texts(Kind::Error),
              (std::vector<std::string>{"Passwords do not match.", "Passwords do not match."}));
    EXPECT_EQ(feedback.texts(Kind::PasswordInput),
              (std::vector<std::string>{"Enter new password:", "Re-enter new password:", "Re-enter new password:",
                                        "Re-enter new password:"}));
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Add New User Operation Aborted ");
    EXPECT_EQ(requestCount(), 1u);
}

TEST_F(ConfigurationCommandTest, TakenNamesEndTheRunBeforeTheFileIsTouched) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    server.server->addUser("taken", "whatever1");

    feedback.answerYes();
    answerPrompts("BridgeRole", "taken");
    run();
    const std::string userError = "username taken already exists in the system";
    EXPECT_EQ(feedback.texts(Kind::Error), std::vector<std::string>{"An error occurred: " + userError});
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Error: " + userError);
    EXPECT_EQ(server.server->roles().size(), 1u); // the role stays

    ScriptedFeedback again;
    feedback = again;
    feedback.answerYes();
    answerPrompts("BridgeRole", "fresh");
    run();
    const std::string roleError = "Rolename BridgeRole already exists in the system";
    EXPECT_EQ(feedback.texts(Kind::Error), std::vector<std::string>{"An error occurred: " + roleError});
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Error: " + roleError);
    EXPECT_EQ(server.server->users().size(), 1u);
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(daskelUsername, "old-user");
}

TEST_F(ConfigurationCommandTest, ARefusedRoleLinkEndsTheRunBeforeTheFileIsTouched) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    server.server->answerStatus("/system/users/1/auth", 1, 500);
    feedback.answerYes();
    answerPrompts();
    run();
    const std::string error = "Status code: 500: Internal Server Error";
    const std::vector<Shown> all = shown();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<Shown>(all.end() - 2, all.end()),
              (std::vector<Shown>{{Kind::Error, "Error", "An error occurred: " + error},
                                  {Kind::Snackbar, "", "Error: " + error}}));
    EXPECT_TRUE(feedback.texts(Kind::Success).empty());
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(daskelUsername, "old-user");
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
    EXPECT_EQ(root.readFile("D:\\Program Files\\Morvane\\Daskel\\VmsDaemonConfig.cfg"),
              configuredWith("bridge", "Secret123", "10.0.0.5", "8443"));
    EXPECT_EQ(feedback.waitCursorDepth(), 0);
}

TEST_F(BridgeCommandTest, NoFileAndTheFolderPromptDeclinedNamesTheDefaultPath) {
    feedback.answerNo();
    updateFile();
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
    const std::string chosen = root.root() + "/site403";
    fs::create_directories(chosen);
    feedback.answerYes().answerFolder(chosen).answerNo();
    updateFile();
    const std::string backslashed = text::withBackslashes(chosen + "\\VmsDaemonConfig.cfg");
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           shown().at(0),
                           {Kind::FolderChooser, "Select Directory", ""},
                           {Kind::Snackbar, "", "VmsDaemonConfig.cfg file not found!"},
                           {Kind::ErrorWithCancel, "Error",
                            "The file " + backslashed +
                                " was not found. Press OK to manually select the directory." + HINT},
                           {Kind::Snackbar, "", "VmsDaemonConfig.cfg file not found!"},
                           shown().at(5),
                           {Kind::Error, "Error", summaryFor(backslashed) + HINT},
                       }));
}

TEST_F(BridgeCommandTest, AChosenFolderHoldingTheFileIsUpdated) {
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
    };
    for (const auto& c : cases) {
        ScriptedFeedback fresh;
        feedback = fresh;
        root.writeFile(CONFIG, c.content);
        updateFile();
        EXPECT_EQ(shown(), (std::vector<Shown>{{Kind::Snackbar, "", c.message},
                                               {Kind::Error, "Error", c.message},
                                               {Kind::Error, "Error", summaryFor(CONFIG)}}));
        EXPECT_EQ(root.readFile(CONFIG), c.content);
    }
}

TEST_F(BridgeCommandTest, ADocumentWithoutCmnSysIsNotWritten) {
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

TEST_F(BridgeCommandTest, AFailedWriteIsNeverAnnouncedAsAnUpdate) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    {
        test::FileSizeLimit limit(64);
        updateFile();
    }

    for (const auto& s : shown())
        EXPECT_EQ(s.text.find("Updated"), std::string::npos) << test::describe(s);
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(0).text.rfind("An error occurred: ", 0), 0u);
    EXPECT_EQ(shown().at(2).text, summaryFor(CONFIG));
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
}

TEST_F(BridgeCommandTest, TheSameEditTwiceLeavesTheFileByteForByte) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    updateFile();
    const std::string first = root.readFile(CONFIG);
    updateFile();
    EXPECT_EQ(root.readFile(CONFIG), first);
}

// ---- the admin panel ----

TEST_F(BridgeCommandTest, NoAdminPanelMeansNoQuestion) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    updateFile();
    EXPECT_TRUE(feedback.texts(Kind::Confirmation).empty());
}

TEST_F(BridgeCommandTest, DecliningToCloseTheAdminPanelEndsTheUpdate) {
    AdminPanels panels(root);
    panels.start();
    root.writeFile(CONFIG, DAEMON_CONFIG);
    feedback.answerNo();
    updateFile();
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           {Kind::Confirmation, "Close VmsAdminPanel.exe",
                            "VmsAdminPanel.exe is currently running. Do you want to close it to apply the changes?"},
                           {Kind::Snackbar, "", "Operation cancelled by user."},
                           {Kind::Error, "Error", "Operation cancelled by user."},
                           {Kind::Error, "Error", summaryFor(CONFIG)},
                       }));
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    posix::PosixProcesses processes;
    EXPECT_TRUE(closeProgram::isProgramRunning(processes, "vmsadminpanel.EXE"));
}

TEST_F(BridgeCommandTest, AClosedAdminPanelLetsTheUpdateGoOn) {
    AdminPanels panels(root);
    pid_t panel = panels.start();
    root.writeFile(CONFIG, DAEMON_CONFIG);
    feedback.answerYes();
    // While the tool waits, the panel ends as asked (and is reaped, so it is gone from the list).
    machine.system.onSleep = [panel] { ::waitpid(panel, nullptr, 0); };
    updateFile();
    EXPECT_EQ(feedback.texts(Kind::Success), std::vector<std::string>{"Updating Successful"});
    EXPECT_EQ(root.readFile(CONFIG), configuredWith("bridge", "Secret123", "10.0.0.5", "8443"));
}

TEST_F(BridgeCommandTest, TwoMatchingPanelsTimeOutAfterTheFirstIsEnded) {
    AdminPanels panels(root);
    pid_t first = panels.start();
    pid_t second = panels.start();
    root.writeFile(CONFIG, DAEMON_CONFIG);
    feedback.answerYes();
    updateFile();
    EXPECT_EQ(shown(), (std::vector<Shown>{
                           shown().at(0),
                           {Kind::Error, "Error", "Timeout waiting for VmsAdminPanel.exe to close."},
                           {Kind::Error, "Error", summaryFor(CONFIG)},
                       }));
    // Only the first one found was ended.
    posix::PosixProcesses processes;
    EXPECT_NE(processes.waitForEnd(first, std::chrono::seconds(10)), processes.waitForEnd(second, std::chrono::seconds(0)));
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    // 101 checks with a tenth of a second between them, all on the injected clock.
    std::size_t tenths = 0;
    for (auto d : machine.system.sleeps)
        tenths += d == std::chrono::milliseconds(100);
    EXPECT_GE(tenths, 101u);
}

TEST(CloseProgram, AProcessThatIgnoresTheRequestIsForcedAfterFiveSeconds) {
    test::TempSystemRoot root;
    test::TestPlatform machine;
    AdminPanels panels(root);
    pid_t stubborn = panels.start(true);
    auto found = closeProgram::isProgramRunning(machine.processes, "VMSADMINPANEL");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, static_cast<std::uint64_t>(stubborn));
    closeProgram::terminateProgram(machine.processes, machine.system, *found);
    EXPECT_TRUE(machine.processes.waitForEnd(stubborn, std::chrono::seconds(10)));
    EXPECT_EQ(machine.system.slept(), std::chrono::seconds(5));
}

// ---- Cleanup ----

const std::string LOGGER_FILE = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<log4net>\n"
                                "  <logger name=\"CmnServ.HvStorage.HvTimelineLoader\">\n"
                                "    <level value=\"DEBUG\"/>\n"
                                "  </logger>\n"
                                "  <logger name=\"CmnServ.Other\">\n"
                                "    <level value=\"INFO\"/>\n"
                                "  </logger>\n"
                                "</log4net>\n";
const std::string LOGGER_CLEANED = "<?xml version=\"1.0\" ?>\r\n"
                                   "<log4net>\r\n"
                                   "\t<logger name=\"CmnServ.Other\">\r\n"
                                   "\t\t<level value=\"INFO\"/>\r\n"
                                   "\t</logger>\r\n"
                                   "</log4net>\r\n";

class CleanupTest : public BridgeCommandTest {
protected:
    void runCleanup() {
        CommandContext ctx = context();
        cleanup(ctx);
    }
    void configure() {
        root.writeFile(CONFIG, DAEMON_CONFIG);
        updateFile();
        feedback = ScriptedFeedback();
    }
};

TEST_F(CleanupTest, BothFilesAreCleaned) {
    configure();
    root.writeFile(LOGGER, LOGGER_FILE);
    runCleanup();
    EXPECT_EQ(feedback.texts(Kind::Snackbar), (std::vector<std::string>{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(shown().size(), 2u);
    const std::string config = root.readFile(CONFIG);
    EXPECT_EQ(config.find("<Hv>"), std::string::npos);
    EXPECT_NE(config.find("PrimaryDbSizeApproximationFactor"), std::string::npos);
    EXPECT_EQ(root.readFile(LOGGER), LOGGER_CLEANED);
}

TEST_F(CleanupTest, AConfigurationWithoutTheBridgeIsLeftByteForByteAndTheLoggerStillRewritten) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    root.writeFile(LOGGER, LOGGER_CLEANED);
    runCleanup();
    runCleanup();
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(root.readFile(LOGGER), LOGGER_CLEANED);
    EXPECT_EQ(feedback.texts(Kind::Snackbar).back(), "Cleanup complete.");
}

TEST_F(CleanupTest, OutcomesWhenFilesAreMissingOrBroken) {
    const std::string configured = configuredWith("u", "p", "h", "1");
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
        EXPECT_EQ(snackbars.back().rfind(c.lastSnackbar, 0), 0u) << c.name << ": " << snackbars.back();
        EXPECT_TRUE(feedback.texts(Kind::Error).empty()) << c.name;
        if (c.config) {
            EXPECT_EQ(machineRoot.readFile(CONFIG) != *c.config, c.configChanged) << c.name;
        }
        if (c.logger) {
            EXPECT_EQ(machineRoot.readFile(LOGGER), *c.logger) << c.name;
        }
    }
}

TEST_F(CleanupTest, AChosenFolderWithoutTheFileFailsWithoutASecondPrompt) {
    const std::string chosen = root.root() + "/chosen";
    fs::create_directories(chosen);
    feedback.answerYes().answerFolder(chosen);
    runCleanup();
    EXPECT_EQ(feedback.texts(Kind::ErrorWithCancel).size(), 1u);
    const std::string last = feedback.texts(Kind::Snackbar).back();
    EXPECT_EQ(last.rfind("An error occurred: ", 0), 0u);
    EXPECT_NE(last.find(chosen), std::string::npos) << last; // shown as it came, "/" and all
}

} // namespace
} // namespace hvdlk::bridge
