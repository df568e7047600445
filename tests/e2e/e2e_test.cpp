// The tool as a technician uses it: the real window, its menu and buttons, every dialog answered as it
// opens, on a demo machine and against the recording server's stand-in.

#include "app/MainWindow.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeProcesses.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TempSystemRoot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace hvdlk {
namespace {

using test::ModalScript;

// The exact spelling matters twice over: the constant is the path handed to root.readFile, and it
// is also the text expected after "Updated " in the configuration snackbar.
const std::string CONFIG = "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg";
const std::string LOGGER = "C:\\ProgramData\\Morvane\\DaemonLogger.xml";

// GoogleTest builds a new fixture for each test, so files, recorded requests and snackbars start
// afresh every time. The order of the members is part of the design: each one is initialised from
// those above it, and destruction runs backwards, so the window goes before the platform and
// process list it was given.
class EndToEnd : public ::testing::Test {
protected:
    test::TempSystemRoot root;
    test::StandinFixture server;
    NativePlatform native;
    // The machine's own facilities, but running programs of the test's: an admin panel open on the host
    // must not change what these runs show.
    test::FakeProcesses processes;
    Platform& machine = native.platform();
    // The braces fill Platform by position. The second place takes the test's processes, and the
    // other six pass through from the native platform, so the order here must follow the order in
    // Platform.
    Platform platform{machine.files,  processes,          machine.services, machine.programs,
                      machine.system, machine.executable, machine.text};
    std::unique_ptr<MainWindow> window;

    // The layout command goes through the shell, with the root in single quotes so that a space in
    // the path does not split it. If it exits with anything but 0, the assertion leaves SetUp
    // before the window exists and GoogleTest skips the test body.
    void SetUp() override {
        const std::string layOut = std::string(HVDLK_DEMO_LAYOUT) + " '" + root.root() + "'";
        ASSERT_EQ(std::system(layOut.c_str()), 0);
        window = std::make_unique<MainWindow>(platform, QStringLiteral(HVDLK_TOOL_PATH));
    }

    void typeSite(const std::string& password = test::STANDIN_ADMIN_PASSWORD) {
        test::typeSite(*window, QStringLiteral("127.0.0.1"), QString::fromStdString(server.port()),
                       QString::fromStdString(test::STANDIN_ADMIN), QString::fromStdString(password));
    }

    // The list keeps growing over the life of the window, oldest first, so a test that performs
    // two actions has to skip the messages of the first.
    QStringList snackbars() const { return test::snackbars(*window); }
};

TEST_F(EndToEnd, ConfigurationThenCleanup) {
    typeSite();
    ModalScript configuration;
    // The password holds &, < and > so that the run shows it escaped in the XML yet sent unescaped
    // to the server. The extra Ok answers the final "Updating Successful" box.
    test::answerUserCreation(configuration, QStringLiteral("Bridge Role"), QStringLiteral("bridge"),
                             QStringLiteral("Br!dge&<1>"))
        .then(ModalScript::click(QMessageBox::Ok));
    // The script has to be running before the menu item is chosen, because the dialogs open while
    // that choice is being handled. The expectations can then follow directly, without a wait.
    configuration.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));

    EXPECT_TRUE(configuration.finished());
    EXPECT_EQ(configuration.seen(),
              (QStringList{"Add Daskel User Confirmation: This will add a new user to Halvorn for the Playback "
                           "Bridge to use. Please use a unique rolename and username. Do you want to proceed?",
                           "Add Role: Enter new unique role name:", "Add User: Enter new unique username:",
                           "Add User: Enter new password:", "Add User: Re-enter new password:",
                           "Success: User added successfully", "Success: Updating Successful"}));
    EXPECT_EQ(snackbars(),
              (QStringList{"Connection Successful", "Role Created", "Updated " + QString::fromStdString(CONFIG)}));
    const std::string config = root.readFile(CONFIG);
    EXPECT_NE(config.find("\t\t<Hv>\r\n"
                          "\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"bridge\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"Br!dge&amp;&lt;1&gt;\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"127.0.0.1\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" +
                          server.port() + "\"/>\r\n\t\t</Hv>\r\n\t</CmnServ>"),
              std::string::npos)
        << config;
    // An assertion rather than an expectation, since the next lines index the first user.
    ASSERT_EQ(server.server->users().size(), 1u);
    EXPECT_EQ(server.server->users()[0].name, "bridge");
    EXPECT_EQ(server.server->users()[0].password, "Br!dge&<1>");
    EXPECT_EQ(window->daskelUsername, "bridge");

    // Cleanup needs no dialog when both files are where they belong.
    ModalScript none;
    // With no answers queued, the script serves only to record, and one dialog would be enough to
    // make seen() non-empty.
    none.start();
    window->btnCleanup->click();
    EXPECT_TRUE(none.seen().isEmpty());
    // The first three messages belong to the configuration above.
    EXPECT_EQ(snackbars().mid(3), (QStringList{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(root.readFile(CONFIG).find("<Hv>"), std::string::npos);
    const std::string logger = root.readFile(LOGGER);
    // The two checks together show that cleanup is selective: emptying the whole logger file would
    // pass the first and fail the second.
    EXPECT_EQ(logger.find("CmnServ.HvStorage"), std::string::npos);
    EXPECT_NE(logger.find("CmnServ.MediaServer.SessionManager"), std::string::npos);
}

TEST_F(EndToEnd, AWrongPasswordIsToldWithThePermissionHint) {
    typeSite("wrong password");
    ModalScript script;
    // Yes accepts the confirmation and Ok closes the error box. No role or user answers are
    // queued, because the refusal must come before those prompts.
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    const QString error = QStringLiteral("Status code: 403: Forbidden - Please check your username and password and "
                                         "permissions.");
    // value(1) gives an empty string if the second dialog never opened, so the comparison fails
    // instead of reading out of range.
    EXPECT_EQ(script.seen().value(1), QStringLiteral("Error: An error occurred: ") + error);
    EXPECT_EQ(snackbars(), QStringList{QStringLiteral("Error: ") + error});
    // A refused login must leave the configuration file without an Hv block.
    EXPECT_EQ(root.readFile(CONFIG).find("<Hv>"), std::string::npos);
}

TEST_F(EndToEnd, StorageTargetSizeRemovesRuleRecordingsAndSizesEveryVolume) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Storage Target Size"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(snackbars(), QStringList{"Storage target size updated. Rule based recording was removed from Halvorn."});
    // Guards the call to back(), which is undefined on an empty container.
    ASSERT_FALSE(server.server->requests().empty());
    EXPECT_EQ(server.server->requests().back().target, "/system/5.11/gc/remove_rule_recordings");
    // Each file is compared whole, so a change to anything besides the target size also fails. For
    // "E" the path is E:\MorvaneData\Volume01\volume.mvconfig and the id E01.
    for (const auto& [drive, size] : {std::pair{"E", "4000787030016"}, std::pair{"F", "8001563222016"}})
        EXPECT_EQ(root.readFile(std::string(drive) + ":\\MorvaneData\\Volume01\\volume.mvconfig"),
                  std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<VolumeConfig>\r\n  <Path>") + drive +
                      ":\\MorvaneData</Path>\r\n  <VolumeId>" + drive + "01</VolumeId>\r\n  <TargetSize>" + size +
                      "</TargetSize>\r\n  <ReservedSize>10737418240</ReservedSize>\r\n</VolumeConfig>\r\n");
}

TEST_F(EndToEnd, RemoveAssignedDevicesAsksAndSendsTheRequest) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Remove Assigned Devices"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.seen(), QStringList{"Confirm Operation: This will remove all assigned devices from the local "
                                         "recorder. Do you want to proceed?"});
    // Exactly one request may be recorded, which also makes index 0 valid below.
    ASSERT_EQ(server.server->requests().size(), 1u);
    EXPECT_EQ(server.server->requests()[0].method, "DELETE");
    EXPECT_EQ(server.server->requests()[0].target, "/system/5.11/gc/remove_recorder_assignments");
    EXPECT_EQ(snackbars(), QStringList{"Assigned devices removed from recorder"});
}

TEST_F(EndToEnd, PrepareStorageVolumeRunsInTheBackgroundAndReportsTheDrive) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    // This returns before the collection is done, hence the wait of up to 30 seconds, which keeps
    // the event loop turning. It needs both conditions: the script may have given its last answer
    // while the result box is still closing.
    test::chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    // The collection answers from a pool thread; its outcome arrives through the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return script.finished() && !QApplication::activeModalWidget(); }, 30000));
    ASSERT_EQ(script.seen().size(), 2);
    EXPECT_EQ(script.seen()[1], "Success: Garbage collection completed. Freed or found space on drive: E:, please "
                                "verify in the Daskel Admin Tool that the drive is set as the primary data storage "
                                "volume.");
    // The snackbar carries only the outcome; the advice to verify the drive appears in the dialog
    // alone.
    EXPECT_EQ(snackbars(), QStringList{"Garbage collection completed. Freed or found space on drive: E:"});
    EXPECT_EQ(server.server->requests().at(0).target,
              "/system/5.11/gc/force_collection?volume_percentage=5&unlock_bookmarks=true");
}

TEST_F(EndToEnd, ClosingTheWindowDuringACollectionEndsItAtOnce) {
    typeSite();
    // The hold must be in place before the menu item is chosen, or the request could be answered
    // before the window closes.
    server.server->holdRequests("/system/5.11/gc/force_collection");
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    // Without a request known to be in flight, closing the window would prove nothing, so the test
    // stops here if none arrives.
    ASSERT_TRUE(server.server->waitUntilHeld());
    window->close();
    window.reset(); // cancels the request; the pool's wait ends at once
    // Gives an outcome still queued in the event loop its chance to be delivered, so that a result
    // box opened after the window's end would be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(EndToEnd, ReduceMemoryUsageSetsAQuarterOfTheMemoryAndRestartsTheService) {
    // No site is typed and no script started: this action works on the local machine and is
    // expected to finish without a dialog.
    window->btnReduceMem->click();
    const long long totalMiB = static_cast<long long>(platform.system.totalPhysicalMemory() / 1048576);
    // A quarter of the memory, but at least 1500 MiB: 16384 gives 4096, while 4096 would give 1024
    // and is raised to 1500. The figure is worked out from the real machine, so the test holds on
    // any size of host.
    const long long limit = std::max(totalMiB / 4, 1500LL);
    const std::string parameters =
        root.readFile("C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm-state\\Halvorn Pro Server.AppParameters");
    // The spaces on both sides require the limit to stand as an argument of its own among the
    // others.
    EXPECT_NE(parameters.find(" -Xmx" + std::to_string(limit) + "m "), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("-Xms512m"), std::string::npos);
    // The message divides by 1000, not 1024, and keeps two decimals: 4096 is shown as 4.10GB and
    // 1500 as 1.50GB.
    EXPECT_EQ(snackbars(), QStringList{QStringLiteral("Successfully updated maximum memory to %1GB for Halvorn Pro "
                                                      "Server")
                                           .arg(limit * 0.001, 0, 'f', 2)});
    EXPECT_EQ(root.readFile("C:\\Windows\\services\\Halvorn Pro Server"), "running\n");
}

} // namespace
} // namespace hvdlk
