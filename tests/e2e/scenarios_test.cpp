// The six commands through the real window, on the machine of the system the tests are built for.

#include "app/HistoryDialog.h"
#include "storage/StorageCommands.h"
#include "tests/e2e/EndToEnd.h"
#include "tests/support/RecordingSystemInfo.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace hvdlk::test {
namespace {

// Configuration from the window's menu, its questions answered (the bridge role "Bridge Role", user "bridge"):
// every dialog seen, "title: text", in order.
QStringList configureInTheWindow(MainWindow& window) {
    // The script is started before the menu item is chosen, because the dialogs open and are
    // answered inside chooseMenuItem; finished() is checked as soon as that call returns.
    ModalScript configuration;
    // The password holds &, < and >, which XML reserves, so the caller can tell the escaped text
    // in the file from the plain text the recorder gets. The last click answers the closing
    // "Updating Successful" box.
    answerUserCreation(configuration, QStringLiteral("Bridge Role"), QStringLiteral("bridge"),
                       QStringLiteral("Br!dge&<1>"))
        .then(ModalScript::click(QMessageBox::Ok));
    configuration.start();
    chooseMenuItem(window.popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(configuration.finished());
    return configuration.seen();
}

TEST_F(EndToEnd, ConfigurationThenCleanup) {
    typeSite();
    // The whole list is compared, so an extra, missing or reordered dialog fails the scenario as
    // surely as a changed text.
    EXPECT_EQ(configureInTheWindow(*window),
              (QStringList{"Add Daskel User Confirmation: This will add a new user to Halvorn for the Playback "
                           "Bridge to use. Please use a unique rolename and username. Do you want to proceed?",
                           "Add Role: Enter new unique role name:", "Add User: Enter new unique username:",
                           "Add User: Enter new password:", "Add User: Re-enter new password:",
                           "Success: User added successfully", "Success: Updating Successful"}));
    EXPECT_EQ(snackbars(),
              (QStringList{"Connection Successful", "Role Created", "Updated " + QString::fromStdString(CONFIG)}));
    const std::string config = site->readFile(CONFIG);
    // The block is sought as one piece up to the closing CmnServ tag, which pins the tabs, the
    // CRLF line ends, the order of the items and their place at the end of the section. Br!dge&<1>
    // has to appear as Br!dge&amp;&lt;1&gt;.
    EXPECT_NE(config.find("\t\t<Hv>\r\n"
                          "\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"bridge\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"Br!dge&amp;&lt;1&gt;\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"127.0.0.1\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" +
                          site->port() + "\"/>\r\n\t\t</Hv>\r\n\t</CmnServ>"),
              std::string::npos)
        << config;
    // The recorder holds exactly one user, with the password as typed: the escaping belongs to the
    // file alone.
    EXPECT_EQ(site->users(), (std::vector<std::pair<std::string, std::string>>{{"bridge", "Br!dge&<1>"}}));
    EXPECT_EQ(window->session().bridgeUser, "bridge");

    // Cleanup needs no dialog when both files are where they belong.
    ModalScript none;
    // A script without steps only notes what opens. It is started before the click, so a dialog
    // shown by the cleanup would turn up in seen().
    none.start();
    window->btnCleanup->click();
    EXPECT_TRUE(none.seen().isEmpty());
    // snackbars() still lists the three messages of the configuration, so mid(3) leaves those of
    // the cleanup.
    EXPECT_EQ(snackbars().mid(3), (QStringList{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(site->readFile(CONFIG).find("<Hv>"), std::string::npos);
    const std::string logger = site->readFile(LOGGER);
    // Cleanup has to be selective: the HvStorage logger goes, while the SessionManager logger
    // beside it stays.
    EXPECT_EQ(logger.find("CmnServ.HvStorage"), std::string::npos);
    EXPECT_NE(logger.find("CmnServ.MediaServer.SessionManager"), std::string::npos);
}

TEST_F(EndToEnd, TheHistoryListsTheWindowsRunsAndRestoresTheFilesOfOne) {
    // Kept before anything runs, since the restore is judged against these exact bytes.
    const std::string original = site->readFile(CONFIG);
    typeSite();
    configureInTheWindow(*window);
    const std::string configured = site->readFile(CONFIG);
    // Were the file unchanged by the configuration, the comparison after the restore would pass
    // without proving anything.
    ASSERT_NE(configured, original);

    // These are filled while the history dialog is open and checked after it has closed. The
    // script's steps hold them by reference, so they are declared ahead of the script.
    std::vector<journal::RunRecord> listed;
    QString details;
    std::size_t afterRestore = 0;
    ModalScript history;
    history
        .then([&](QWidget* shown) {
            auto* dialog = qobject_cast<HistoryDialog*>(shown);
            // A failed ASSERT inside a step leaves only that lambda, not the test.
            ASSERT_NE(dialog, nullptr);
            listed = dialog->runs();
            // The details are read straight after the row is selected, so they have to follow the
            // selection at once. Row 0 is taken to be the run in listed[0].
            dialog->table()->selectRow(0);
            details = dialog->details()->toPlainText();
            // Clicked once this step has returned: the confirmation it asks is the script's next dialog.
            QTimer::singleShot(0, dialog, [&, dialog] {
                // The pointer is captured by value because the step's local is gone when the timer
                // fires. click() comes back after the confirmation is answered, so the next line
                // already counts the restore; accept() then closes the history and lets
                // chooseMenuItem return.
                dialog->restoreButton()->click();
                afterRestore = dialog->runs().size();
                dialog->accept();
            });
        })
        .then(ModalScript::click(QMessageBox::Yes));
    history.start();
    chooseMenuItem(window->popup, QStringLiteral("History\u2026"));
    EXPECT_TRUE(history.finished());

    // Stops the test here when the list is empty, as the checks below index its first entry.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].command, "configure");
    EXPECT_EQ(listed[0].frontEnd, "window");
    EXPECT_EQ(journal::stateText(listed[0].state()), "succeeded");
    EXPECT_EQ(listed[0].files.size(), 1u);
    EXPECT_EQ(listed[0].requests.size(), 2u);
    EXPECT_TRUE(details.contains(QString::fromStdString("File replaced: " + CONFIG))) << details.toStdString();
    EXPECT_EQ(site->readFile(CONFIG), original) << "the file's bytes from before the run";
    // listed was copied before the restore, so one added run gives listed.size() + 1.
    EXPECT_EQ(afterRestore, listed.size() + 1) << "the restore is a run of its own in the list";
    EXPECT_TRUE(snackbars().contains(QString::fromStdString(CONFIG + " has got back its bytes from before the run.")))
        << snackbars().join(QLatin1Char('|')).toStdString();
}

TEST_F(EndToEnd, AWrongPasswordIsToldWithThePermissionHintAndNothingIsWritten) {
    typeSite("wrong password");
    ModalScript script;
    // Two answers are enough: Yes to the confirmation, then Ok to the error. The refusal comes
    // before any prompt for a role or user name.
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    const QString error = QStringLiteral("Status code: 403: Forbidden - Please check your username and password and "
                                         "permissions.");
    // value(1) is the second dialog, and yields an empty string instead of failing when only one
    // was seen. The dialog and the snackbar carry the same error text behind different openings.
    EXPECT_EQ(script.seen().value(1), QStringLiteral("Error: An error occurred: ") + error);
    EXPECT_EQ(snackbars(), QStringList{QStringLiteral("Error: ") + error});
    // Compared with the file the machine was laid out from, so even a rewrite that changed a
    // single byte would show.
    EXPECT_EQ(site->readFile(CONFIG), site->laidOut("VmsDaemonConfig.cfg"));
    EXPECT_TRUE(site->users().empty());
}

TEST_F(EndToEnd, StorageTargetSizeRemovesRuleRecordingsAndSizesEveryVolumeByItsDrive) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Storage Target Size"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(snackbars(), QStringList{"Storage target size updated. Rule based recording was removed from Halvorn."});
    EXPECT_EQ(site->requests(), std::vector<std::string>{"DELETE /system/5.11/gc/remove_rule_recordings"});
    // Each file is compared whole with one built from its own drive's size, so a size written to
    // the wrong volume fails where the two drives differ. On the demo machine E has to get
    // 4000787030016.
    for (char drive : {'E', 'F'})
        EXPECT_EQ(site->readFile(volumePath(drive)), volumeFile(drive, std::to_string(site->driveSize(drive))))
            << drive;
}

// A recorder that takes long over the removal: the window goes on answering, shows how long it has waited, and
// the technician may stop waiting, after which the volumes are left as they were.
TEST_F(EndToEnd, ALongRemovalIsWaitedForWithTheTimeShownAndCanBeLeft) {
    using namespace std::chrono_literals;
    // Time on this clock moves when the test advances it, so minutes of waiting pass without being
    // sat through.
    RecordingSystemInfo clock;
    Platform& machine = site->platform();
    Platform platform{machine.files, machine.processes,  machine.services, machine.programs,
                      clock,         machine.executable, machine.text};
    // The fixture's window is replaced before typeSite, so that the site is typed into the window
    // that uses the test's clock.
    window = std::make_unique<MainWindow>(platform, toolPath());
    typeSite();
    const std::string volumeBefore = site->readFile(volumePath('E'));
    // Set before the menu item is chosen, or the removal could be answered before the test gets to
    // hold it.
    site->server().holdRequests("/system/5.11/gc/remove_rule_recordings");

    const QString doing = QString::fromLatin1(storage::REMOVING_RULE_RECORDINGS);
    ModalScript script;
    // watchWaits makes the waiting box one of the script's dialogs, which is how the second step
    // comes to receive it.
    script.watchWaits()
        .then([&](QWidget* confirmation) {
            // Once the recorder holds the request, a minute goes by on the tool's clock.
            QTimer::singleShot(0, [&] {
                // The timer is queued before Yes is clicked and fires once the event loop runs
                // again. The clock moves only after the request has reached the recorder, so the
                // 65 seconds count as waiting and the box opens at 1:05.
                ASSERT_TRUE(site->server().waitUntilHeld());
                clock.advance(65s);
            });
            clickButton(confirmation, QMessageBox::Yes);
        })
        .then([&](QWidget* wait) {
            auto* box = qobject_cast<QMessageBox*>(wait);
            ASSERT_NE(box, nullptr);
            // The wait goes on counting while it is shown.
            clock.advance(60s);
            // 65 and 60 seconds make 125, shown as 2:05. qWaitFor keeps the event loop running so
            // that the box can update itself; the 30000 milliseconds are real time and only a
            // bound.
            EXPECT_TRUE(QTest::qWaitFor([&] { return box->text().endsWith(QStringLiteral("2:05")); }, 30000));
            clickButton(wait, QMessageBox::Cancel);
        });
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Storage Target Size"));
    // Released only after the menu command has returned, which shows that leaving the wait did not
    // depend on an answer from the recorder.
    site->server().releaseHeld();

    EXPECT_TRUE(script.finished());
    ASSERT_EQ(script.seen().size(), 2);
    EXPECT_EQ(script.seen()[1], "Waiting for the recorder: " + doing + "\nTime waited: 1:05");
    EXPECT_EQ(snackbars(), QStringList{"Stopped waiting for the recorder. It may still remove the recording based "
                                       "rule responses. The volume target sizes were not changed."});
    // Cancel neither repeats the request nor sends another: the recorder saw the one removal.
    EXPECT_EQ(site->requests(), std::vector<std::string>{"DELETE /system/5.11/gc/remove_rule_recordings"});
    EXPECT_EQ(site->readFile(volumePath('E')), volumeBefore);
}

TEST_F(EndToEnd, RemoveAssignedDevicesAsksAndSendsTheRequest) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Remove Assigned Devices"));
    EXPECT_TRUE(script.finished());
    // One confirmation is all that is shown; success is told by the snackbar alone.
    EXPECT_EQ(script.seen(), QStringList{"Confirm Operation: This will remove all assigned devices from the local "
                                         "recorder. Do you want to proceed?"});
    EXPECT_EQ(site->requests(), std::vector<std::string>{"DELETE /system/5.11/gc/remove_recorder_assignments"});
    EXPECT_EQ(snackbars(), QStringList{"Assigned devices removed from recorder"});
}

TEST_F(EndToEnd, PrepareStorageVolumeRunsInTheBackgroundAndReportsTheDrive) {
    typeSite();
    ModalScript script;
    // Yes starts the collection, and Ok answers the box that reports its outcome later.
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    // The collection answers from a pool thread; its outcome arrives through the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return script.finished() && !QApplication::activeModalWidget(); }, 30000));
    // Checked with ASSERT because the next line indexes the second dialog.
    ASSERT_EQ(script.seen().size(), 2);
    EXPECT_EQ(script.seen()[1], "Success: Garbage collection completed. Freed or found space on drive: E:, please "
                                "verify in the Daskel Admin Tool that the drive is set as the primary data storage "
                                "volume.");
    EXPECT_EQ(snackbars(), QStringList{"Garbage collection completed. Freed or found space on drive: E:"});
    // The full query string is compared, so a changed percentage or bookmark setting fails here.
    EXPECT_EQ(site->requests(), std::vector<std::string>{
                                    "GET /system/5.11/gc/force_collection?volume_percentage=5&unlock_bookmarks=true"});
}

TEST_F(EndToEnd, ClosingTheWindowDuringACollectionEndsItAtOnce) {
    typeSite();
    site->server().holdRequests("/system/5.11/gc/force_collection");
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    // Makes sure the request is under way before the window closes; otherwise the test might close
    // a window with nothing to cancel.
    ASSERT_TRUE(site->server().waitUntilHeld());
    window->close();
    window.reset(); // cancels the request; the pool's wait ends at once
    // Gives anything the ended request has posted its chance to run, so that a late outcome dialog
    // would be found by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The answer is held back until the window is gone, so its destruction cannot have waited for
    // it.
    site->server().releaseHeld();
}

TEST_F(EndToEnd, ReduceMemoryUsageSetsAQuarterOfTheMemoryAndRestartsTheService) {
    // The count may include earlier starts, so only its growth is checked.
    const int startsBefore = site->serviceStarts();
    window->btnReduceMem->click();
    const long long totalMiB = static_cast<long long>(site->platform().system.totalPhysicalMemory() / 1048576);
    // The rule is a quarter of the memory in MiB, but at least 1500. 16384 MiB gives 4096, while
    // 4096 MiB gives 1024 and is raised to 1500.
    const long long limit = std::max(totalMiB / 4, 1500LL);
    const std::string parameters = site->appParameters();
    // The spaces on both sides make this match a whole option, not the beginning or end of a
    // longer one.
    EXPECT_NE(parameters.find(" -Xmx" + std::to_string(limit) + "m "), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("-Xms512m"), std::string::npos);
    // The message divides the MiB figure by 1000 and keeps two decimals: 4096 is shown as 4.10GB
    // and 1500 as 1.50GB.
    EXPECT_EQ(snackbars(), QStringList{QStringLiteral("Successfully updated maximum memory to %1GB for Halvorn Pro "
                                                      "Server")
                                           .arg(limit * 0.001, 0, 'f', 2)});
    EXPECT_EQ(site->platform().services.state(RECORDER_SERVICE), ServiceState::Running);
    EXPECT_EQ(site->serviceStarts(), startsBefore + 1);

    // Pressed again, the limit is in place: nothing is set, and the recorder keeps recording.
    window->btnReduceMem->click();
    EXPECT_EQ(site->appParameters(), parameters);
    EXPECT_EQ(site->serviceStarts(), startsBefore + 1);
    // Each press adds one message, so two in all shows that the second press reported nothing
    // beyond the unchanged limit.
    EXPECT_EQ(snackbars().size(), 2) << snackbars().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(snackbars().contains(QStringLiteral("The maximum memory is already %1GB for Halvorn Pro Server; the "
                                                    "service was not restarted.")
                                         .arg(limit * 0.001, 0, 'f', 2)))
        << snackbars().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(site->platform().services.state(RECORDER_SERVICE), ServiceState::Running);
}

} // namespace
} // namespace hvdlk::test
