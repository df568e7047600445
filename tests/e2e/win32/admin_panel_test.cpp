// The scenarios only a Windows machine has: the Daskel admin panel as a real window of another program, closed
// through its window or ended by the platform (tests/windows/VmsAdminPanel.cpp), on the Wine machine that the
// shared scenarios run on (tests/e2e/win32/WineSite.cpp).

#include "tests/e2e/EndToEnd.h"
#include "tests/support/RecordingSystemInfo.h"
#include "tests/support/win32/WinTestSupport.h"

#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <functional>

#include <windows.h>

namespace hvdlk::test {
namespace {

// Configuration up to the admin panel's question, with the user created on the server.
ModalScript& configurationUntilThePanel(ModalScript& script) {
    return answerUserCreation(script, QStringLiteral("Bridge Role"), QStringLiteral("bridge"),
                              QStringLiteral("bridge-password"));
}

TEST_F(EndToEnd, ConfigurationClosesARunningAdminPanelWhenTheTechnicianAgrees) {
    win32::test::AdminPanel panel(false);
    typeSite();
    ModalScript script;
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::Yes))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.seen().mid(6), (QStringList{"Close VmsAdminPanel.exe: VmsAdminPanel.exe is currently running. Do "
                                                 "you want to close it to apply the changes?",
                                                 "Success: Updating Successful"}));
    EXPECT_TRUE(panel.endsWithin(0));
    EXPECT_EQ(panel.exitCode(), 0u) << "the panel was ended, not closed";
    EXPECT_NE(site->readFile(CONFIG).find("value=\"bridge\""), std::string::npos);
}

TEST_F(EndToEnd, ConfigurationLeavesTheAdminPanelAndTheFileWhenTheTechnicianDeclines) {
    win32::test::AdminPanel panel(false);
    typeSite();
    ModalScript script;
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::No))
        .then(ModalScript::click(QMessageBox::Ok))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.seen().value(7), QStringLiteral("Error: Operation cancelled by user."));
    EXPECT_FALSE(panel.endsWithin(0));
    EXPECT_EQ(site->readFile(CONFIG), site->laidOut("VmsDaemonConfig.cfg"));
}

// The panel that stays open is ended after five seconds of the tool's clock; the test's clock does not wait.
TEST_F(EndToEnd, AnAdminPanelThatStaysOpenIsEndedAfterFiveSecondsOfTheToolsClock) {
    win32::test::AdminPanel panel(true);
    Platform& real = site->platform();
    RecordingSystemInfo clock;
    clock.memory = real.system.totalPhysicalMemory();
    // The panel handles the close request the tool posted while the tool waits, as it would in five real seconds.
    clock.onSleep = [&panel] { ::WaitForSingleObject(panel.closeSeen.get(), 30000); };
    Platform platform{real.files, real.processes, real.services, real.programs, clock, real.executable, real.text};
    window = std::make_unique<MainWindow>(platform, toolPath());
    typeSite();
    ModalScript script;
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::Yes))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.seen().value(7), QStringLiteral("Success: Updating Successful"));
    EXPECT_TRUE(panel.askedToClose());
    EXPECT_TRUE(panel.endsWithin(10000));
    EXPECT_NE(panel.exitCode(), 0u) << "the panel closed on its own";
    EXPECT_GE(clock.slept(), std::chrono::milliseconds(5000));
    EXPECT_LT(clock.slept(), std::chrono::milliseconds(5200));
    window.reset(); // before the platform it was given
}

} // namespace
} // namespace hvdlk::test
