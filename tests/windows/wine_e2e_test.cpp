// The Windows executable's window as a technician uses it, on the Wine machine (cmake/wine-machine): the real
// Win32 backend, the recorder service in Wine's service control manager, nssm.exe and fsutil.exe stand-ins at
// their places, the products' files at their real paths, and the recording server's stand-in (the Linux
// program, on loopback) trusted through the machine's root store and driven over its control requests.

#include "app/MainWindow.h"
#include "common/OperationError.h"
#include "server/HttpsSession.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/windows/WinTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <algorithm>
#include <filesystem>

namespace hvdlk {
namespace {

namespace fs = std::filesystem;
using test::ModalScript;

const std::string STATE = HVDLK_STANDIN_STATE;
const std::string DEMO_FILES = HVDLK_DEMO_FILES;
// This name opens the service and is also its key under Services in the registry, so it must match
// the installed service exactly.
const std::string SERVICE = "Halvorn Pro Server";
const std::string CONFIG = "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg";
const std::string LOGGER = "C:\\ProgramData\\Morvane\\DaemonLogger.xml";
// The service program notes its starts here. SetUp does not remove this folder, so the file grows
// from test to test and is compared before and after.
const std::string STARTS = "C:\\ProgramData\\Kelvra\\ProServer\\service\\starts.log";
const std::string ADMIN = "admin";
const std::string ADMIN_PASSWORD = "x";

using win32::test::readFile;
using win32::test::writeFile;

// Cuts at the first CR or LF. Without a line break find_first_of gives npos and the whole text is
// returned.
std::string firstLine(const std::string& file) {
    std::string text = readFile(STATE + "/" + file);
    return text.substr(0, text.find_first_of("\r\n"));
}

// The recording server's stand-in, driven over its control requests.
class RemoteStandin {
public:
    // Read when the fixture is built, so every test picks up the port and token anew.
    std::string port = firstLine("machine.port");

    // Sends one control request in a session of its own and returns the parsed answer. A status
    // other than 200 throws, and so does a body that is not JSON, which holds for Post calls as
    // well, even where the caller drops the result.
    nlohmann::json control(HttpsSession::Method method, const std::string& what) {
        HttpsSession session;
        const ServerResponse answer =
            session.send(method, "https://127.0.0.1:" + port + "/standin/" + what, {{"X-Standin-Control", token_}});
        if (answer.statusCode != 200)
            throw OperationError("stand-in control " + what + ": " + std::to_string(answer.statusCode));
        return nlohmann::json::parse(answer.body);
    }
    std::vector<std::string> requests() {
        std::vector<std::string> list;
        for (const auto& request : control(HttpsSession::Method::Get, "requests"))
            list.push_back(request["method"].get<std::string>() + " " + request["target"].get<std::string>());
        return list;
    }

private:
    std::string token_ = firstLine("machine.token");
};

// Asks only for the rights to query and start. The result is null when the service is missing; the
// caller closes the handle.
SC_HANDLE openService(SC_HANDLE manager) {
    return ::OpenServiceW(manager, QString::fromStdString(SERVICE).toStdWString().c_str(),
                          SERVICE_QUERY_STATUS | SERVICE_START);
}

// Starts the recorder service unless it runs, and waits until it does.
void ensureServiceRuns() {
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = openService(manager);
    ASSERT_NE(service, nullptr) << "no service " << SERVICE << " on the Wine machine";
    SERVICE_STATUS status{};
    // At most 300 steps of 100 ms, about 30 seconds. The loop also ends when the state cannot be
    // read.
    for (int step = 0; step < 300 && ::QueryServiceStatus(service, &status); ++step) {
        if (status.dwCurrentState == SERVICE_RUNNING)
            break;
        // Start only from the stopped state: a service that is still starting or stopping is left
        // alone until a later step finds it settled.
        if (status.dwCurrentState == SERVICE_STOPPED)
            ::StartServiceW(service, 0, nullptr);
        ::Sleep(100);
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    // Judges the last state read; status began as zero, so a query that never worked fails here
    // too.
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// Reads the service's parameters from the registry, where the tool is expected to change them. A
// missing value, or one too long for the buffer, gives an empty string.
std::string appParameters() {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Services\\" + QString::fromStdString(SERVICE).toStdWString() + L"\\Parameters";
    wchar_t value[4096] = {};
    // The size is in bytes, not characters: 8192 for 4096 wide characters.
    DWORD size = sizeof value;
    // RRF_NOEXPAND returns the text as stored, with names between percent signs left in place;
    // RegGetValueW requires it when expandable strings are asked for.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"AppParameters",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(value).toStdString();
}

void setAppParameters(const std::string& text) {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Services\\" + QString::fromStdString(SERVICE).toStdWString() + L"\\Parameters";
    const std::wstring value = QString::fromStdString(text).toStdWString();
    HKEY handle = nullptr;
    // Opens the key if it is there and makes it otherwise, so a machine without a Parameters key
    // works as well.
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(handle, L"AppParameters", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
}

// Builds the complete file, since the storage test compares it byte for byte, CRLF included. Drive
// 'E' gives the path E:\MorvaneData and the id E01; only the target size varies between a fresh
// file and an updated one.
std::string volumeFile(char drive, const std::string& targetSize) {
    const std::string d(1, drive);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<VolumeConfig>\r\n  <Path>" + d +
           ":\\MorvaneData</Path>\r\n  <VolumeId>" + d + "01</VolumeId>\r\n  <TargetSize>" + targetSize +
           "</TargetSize>\r\n  <ReservedSize>10737418240</ReservedSize>\r\n</VolumeConfig>\r\n";
}

// For 'E' this is E:\MorvaneData\Volume01\volume.mvconfig, inside the folder that SetUp removes
// and lays out again.
std::string volumePath(char drive) {
    return std::string(1, drive) + ":\\MorvaneData\\Volume01\\volume.mvconfig";
}

// The machine's clock as the tool sees it, with waits that are noted and return at once.
class NotedClock : public SystemInfo {
public:
    // Keeps a reference only, so the real system object must outlive this clock.
    explicit NotedClock(SystemInfo& real) : real_(real) {}
    std::uint64_t totalPhysicalMemory() const override { return real_.totalPhysicalMemory(); }
    // Adds up what the tool meant to wait, so a test can check the total without spending the
    // time.
    void sleep(std::chrono::milliseconds duration) override { slept += duration; }
    std::chrono::milliseconds slept{0};

private:
    SystemInfo& real_;
};

class WineMachine : public ::testing::Test {
protected:
    RemoteStandin server;
    NativePlatform native;
    // Declared after native, and so destroyed before the platform that SetUp hands to it.
    std::unique_ptr<MainWindow> window;

    // The products' files laid out afresh, the service running with its usual parameters, the server empty.
    void SetUp() override {
        // Removing a folder that does not exist is no error, so the first run on a new machine
        // works too.
        for (const char* folder : {"C:\\Program Files\\Morvane", "C:\\ProgramData\\Morvane", "C:\\MorvaneConfig",
                                   "C:\\Program Files\\Kelvra", "E:\\MorvaneData", "F:\\MorvaneData"})
            fs::remove_all(fs::u8path(folder));
        win32::test::makeFolder("C:\\ProgramData\\Morvane\\Logs");
        win32::test::makeFolder("C:\\Program Files\\Kelvra\\ProServer\\lib");
        // Tests that expect no change compare CONFIG with this same demo file.
        writeFile(CONFIG, readFile(DEMO_FILES + "/VmsDaemonConfig.cfg"));
        writeFile(LOGGER, readFile(DEMO_FILES + "/DaemonLogger.xml"));
        writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", readFile(DEMO_FILES + "/DataStore.mvlocate"));
        // Both drives start with a size of 500000000000, which the storage test expects to see
        // replaced by the disk's own.
        for (char drive : {'E', 'F'})
            writeFile(volumePath(drive), volumeFile(drive, "500000000000"));
        // The memory test replaces the -Xmx value and expects -Xms512m to survive.
        setAppParameters("-Dfile.encoding=UTF-8 -Xms512m -Xmx4096m -jar "
                         "\"C:\\Program Files\\Kelvra\\ProServer\\lib\\proserver.jar\"");
        // A service that already runs is not restarted here, so it keeps the parameters it was
        // started with; the tests read the registry instead.
        ensureServiceRuns();
        // Tests count on an empty start: one expects exactly one user on the server, others
        // exactly one request.
        server.control(HttpsSession::Method::Post, "reset");
        window = std::make_unique<MainWindow>(native.platform(), QStringLiteral(HVDLK_TOOL_PATH));
    }

    // Configuration up to the admin panel's question, with the user created on the server.
    ModalScript& configurationUntilThePanel(ModalScript& script) {
        // Queues the answers for the user creation dialogs only; the caller chains those for
        // whatever follows.
        return test::answerUserCreation(script, QStringLiteral("Bridge Role"), QStringLiteral("bridge"),
                                        QStringLiteral("bridge-password"));
    }

    void typeSite(const std::string& password = ADMIN_PASSWORD) {
        test::typeSite(*window, QStringLiteral("127.0.0.1"), QString::fromStdString(server.port),
                       QString::fromStdString(ADMIN), QString::fromStdString(password));
    }

    QStringList snackbars() const { return test::snackbars(*window); }
};

TEST_F(WineMachine, ConfigurationThenCleanup) {
    typeSite();
    ModalScript configuration;
    test::answerUserCreation(configuration, QStringLiteral("Bridge Role"), QStringLiteral("bridge"),
                             QStringLiteral("Br!dge&<1>"))
        .then(ModalScript::click(QMessageBox::Ok));
    // The script must be started before the menu item is chosen: the configuration opens modal
    // dialogs and returns only when they have been answered.
    configuration.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));

    EXPECT_TRUE(configuration.finished());
    // The first five dialogs belong to the questions before the user is created; the two after
    // them are the results.
    EXPECT_EQ(configuration.seen().mid(5),
              (QStringList{"Success: User added successfully", "Success: Updating Successful"}));
    EXPECT_EQ(snackbars(),
              (QStringList{"Connection Successful", "Role Created", "Updated " + QString::fromStdString(CONFIG)}));
    const std::string config = readFile(CONFIG);
    // In the file the password is escaped for XML: Br!dge&<1> becomes Br!dge&amp;&lt;1&gt;. The
    // tabs and CRLF are checked too, so the entries must fit the file's layout.
    EXPECT_NE(config.find("\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"bridge\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"Br!dge&amp;&lt;1&gt;\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"127.0.0.1\"/>\r\n"
                          "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" +
                          server.port + "\"/>\r\n"),
              std::string::npos)
        << config;
    const nlohmann::json users = server.control(HttpsSession::Method::Get, "users");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]["name"], "bridge");
    // The server must get the password as typed, without the XML escapes.
    EXPECT_EQ(users[0]["password"], "Br!dge&<1>");

    // An empty script only notes dialogs; cleanup is expected to open none.
    ModalScript none;
    none.start();
    window->btnCleanup->click();
    EXPECT_TRUE(none.seen().isEmpty());
    // The three messages of the configuration are still listed, so cleanup's begin at index 3.
    EXPECT_EQ(snackbars().mid(3), (QStringList{"Cleaning up...", "Cleanup complete."}));
    EXPECT_EQ(readFile(CONFIG).find("<Hv>"), std::string::npos);
    const std::string logger = readFile(LOGGER);
    EXPECT_EQ(logger.find("CmnServ.HvStorage"), std::string::npos);
    // Cleanup may take out only the tool's own logger entry; one that came with the product must
    // stay.
    EXPECT_NE(logger.find("CmnServ.MediaServer.SessionManager"), std::string::npos);
}

TEST_F(WineMachine, ConfigurationClosesARunningAdminPanelWhenTheTechnicianAgrees) {
    // This panel closes when asked, and it has to run before the configuration starts for the
    // question to come up.
    win32::test::AdminPanel panel(false);
    typeSite();
    ModalScript script;
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::Yes))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    // Index 5 is the success message for the user, so the panel's question comes at 6 and the
    // final result at 7.
    EXPECT_EQ(script.seen().mid(6), (QStringList{"Close VmsAdminPanel.exe: VmsAdminPanel.exe is currently running. Do "
                                                 "you want to close it to apply the changes?",
                                                 "Success: Updating Successful"}));
    // No waiting: the panel must be gone by the time the configuration returns.
    EXPECT_TRUE(panel.endsWithin(0));
    EXPECT_EQ(panel.exitCode(), 0u) << "the panel was ended, not closed";
    EXPECT_NE(readFile(CONFIG).find("value=\"bridge\""), std::string::npos);
}

TEST_F(WineMachine, ConfigurationLeavesTheAdminPanelAndTheFileWhenTheTechnicianDeclines) {
    win32::test::AdminPanel panel(false);
    typeSite();
    ModalScript script;
    // After the No, two more dialogs follow and are confirmed; the first of them is the error
    // checked below.
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::No))
        .then(ModalScript::click(QMessageBox::Ok))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    // With value() a list that is too short gives an empty string and a failed check instead of an
    // access out of range.
    EXPECT_EQ(script.seen().value(7), QStringLiteral("Error: Operation cancelled by user."));
    EXPECT_FALSE(panel.endsWithin(0));
    EXPECT_EQ(readFile(CONFIG), readFile(DEMO_FILES + "/VmsDaemonConfig.cfg"));
}

// The panel that stays open is ended after five seconds of the tool's clock; the test's clock does not wait.
TEST_F(WineMachine, AnAdminPanelThatStaysOpenIsEndedAfterFiveSecondsOfTheToolsClock) {
    win32::test::AdminPanel panel(true);
    Platform& real = native.platform();
    NotedClock clock(real.system);
    // The real platform with only its system part replaced, so processes and files are still the
    // machine's own.
    Platform platform{real.files, real.processes, real.services, real.programs, clock, real.executable, real.text};
    // Replaces the window from SetUp, which was made with the real clock.
    window = std::make_unique<MainWindow>(platform, QStringLiteral(HVDLK_TOOL_PATH));
    typeSite();
    ModalScript script;
    configurationUntilThePanel(script)
        .then(ModalScript::click(QMessageBox::Yes))
        .then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.seen().value(7), QStringLiteral("Success: Updating Successful"));
    // The panel must have been asked first; force comes only after that.
    EXPECT_TRUE(panel.askedToClose());
    EXPECT_TRUE(panel.endsWithin(10000));
    EXPECT_NE(panel.exitCode(), 0u) << "the panel closed on its own";
    // The waits must add up to at least 5000 ms and stay under 5200, which leaves room for a short
    // step beyond the limit. Fifty waits of 100 ms, say, would give exactly 5000.
    EXPECT_GE(clock.slept, std::chrono::milliseconds(5000));
    EXPECT_LT(clock.slept, std::chrono::milliseconds(5200));
}

TEST_F(WineMachine, AWrongPasswordIsToldWithThePermissionHintAndNothingIsWritten) {
    typeSite("wrong password");
    ModalScript script;
    // Only two dialogs are expected: the login fails before the questions about the user, so the
    // error is at index 1.
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Configuration"));
    EXPECT_TRUE(script.finished());
    const QString error = QStringLiteral("Status code: 403: Forbidden - Please check your username and password and "
                                         "permissions.");
    EXPECT_EQ(script.seen().value(1), QStringLiteral("Error: An error occurred: ") + error);
    EXPECT_EQ(readFile(CONFIG), readFile(DEMO_FILES + "/VmsDaemonConfig.cfg"));
}

TEST_F(WineMachine, StorageTargetSizeRemovesRuleRecordingsAndSizesEveryVolumeByItsDisk) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Storage Target Size"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(snackbars(), QStringList{"Storage target size updated. Rule based recording was removed from Halvorn."});
    EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /system/5.11/gc/remove_rule_recordings"});
    for (char drive : {'E', 'F'}) {
        ULARGE_INTEGER available{}, total{}, free{};
        // The expected size is the disk's total, not the space that is free on it.
        ASSERT_TRUE(::GetDiskFreeSpaceExW((std::wstring(1, static_cast<wchar_t>(drive)) + L":\\").c_str(), &available,
                                          &total, &free));
        // Compares the whole file, so a change to anything but the target size fails as well.
        EXPECT_EQ(readFile(volumePath(drive)), volumeFile(drive, std::to_string(total.QuadPart))) << drive;
    }
}

TEST_F(WineMachine, RemoveAssignedDevicesAsksAndSendsTheRequest) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Remove Assigned Devices"));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /system/5.11/gc/remove_recorder_assignments"});
    EXPECT_EQ(snackbars(), QStringList{"Assigned devices removed from recorder"});
}

TEST_F(WineMachine, PrepareStorageVolumeRunsInTheBackgroundAndReportsTheDrive) {
    typeSite();
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes)).then(ModalScript::click(QMessageBox::Ok));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    // The collection runs in the background, so the choice of the menu item returns early and
    // events must be processed here. Waiting until no dialog is open keeps the checks from running
    // under the last message box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return script.finished() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_EQ(snackbars(), QStringList{"Garbage collection completed. Freed or found space on drive: E:"});
    // The query is part of the comparison, so a changed percentage or bookmark setting fails here.
    EXPECT_EQ(server.requests(), std::vector<std::string>{
                                     "GET /system/5.11/gc/force_collection?volume_percentage=5&unlock_bookmarks=true"});
}

TEST_F(WineMachine, ClosingTheWindowDuringACollectionEndsItAtOnce) {
    typeSite();
    server.control(HttpsSession::Method::Post, "hold?path=/system/5.11/gc/force_collection");
    ModalScript script;
    script.then(ModalScript::click(QMessageBox::Yes));
    script.start();
    test::chooseMenuItem(window->popup, QStringLiteral("Prepare Storage Volume"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.control(HttpsSession::Method::Get, "held")["held"] == true; }, 30000));
    window->close();
    window.reset(); // cancels the request; the pool's wait ends at once
    // Lets events still queued by the ended collection run, so a dialog opened by a late result
    // would be found by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Lifts the hold, so that it does not reach into a later test.
    server.control(HttpsSession::Method::Post, "release");
}

TEST_F(WineMachine, ReduceMemoryUsageSetsAQuarterOfTheMemoryAndRestartsTheServiceThroughTheServiceManager) {
    // Read after SetUp has the service running, so a start made there is already counted.
    const std::string startsBefore = readFile(STARTS);
    window->btnReduceMem->click();
    const long long totalMiB = static_cast<long long>(native.platform().system.totalPhysicalMemory() / 1048576);
    // A quarter of the memory in MiB, but at least 1500: 8192 MiB gives 2048, while 4096 MiB would
    // give 1024 and is raised to 1500.
    const long long limit = std::max(totalMiB / 4, 1500LL);
    const std::string parameters = appParameters();
    // The spaces on both sides make sure the argument stands alone and -jar still follows it.
    EXPECT_NE(parameters.find(" -Xmx" + std::to_string(limit) + "m "), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("-Xms512m"), std::string::npos);
    // The message shows the limit divided by 1000 with two decimals: 1500 reads 1.50GB and 2048
    // reads 2.05GB.
    EXPECT_EQ(snackbars(), QStringList{QStringLiteral("Successfully updated maximum memory to %1GB for Halvorn Pro "
                                                      "Server")
                                           .arg(limit * 0.001, 0, 'f', 2)});
    EXPECT_EQ(native.platform().services.state(SERVICE), ServiceState::Running);
    // Stopped and started again: one more start noted by the service program.
    EXPECT_EQ(readFile(STARTS), startsBefore + "started\r\n");
}

} // namespace
} // namespace hvdlk
