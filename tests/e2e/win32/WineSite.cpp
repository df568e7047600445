// The end-to-end scenarios' machine on Windows: the Wine machine (tests/wine/e2e-machine) with the real Win32
// backend, the recorder service in Wine's service control manager, nssm.exe and fsutil.exe stand-ins at their
// places, the products' files laid out afresh at their real paths, and the recording server's stand-in (the
// Linux program, on loopback) trusted through the machine's root store and driven over its control requests.

#include "tests/e2e/EndToEnd.h"

#include "tests/support/RemoteStandin.h"
#include "tests/support/win32/WinTestSupport.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace hvdlk::test {
namespace {

namespace fs = std::filesystem;
using win32::test::readFile;
using win32::test::writeFile;

const std::string STATE = HVDLK_STANDIN_STATE;
const std::string DEMO_FILES = std::string(HVDLK_DEMO_SITE) + "/files";
// Noted by the service program at each start.
const std::string STARTS = "C:\\ProgramData\\Kelvra\\ProServer\\service\\starts.log";
// Windows keeps a service's settings under a key named after the service, so the name in this path
// goes together with RECORDER_SERVICE.
const std::wstring PARAMETERS_KEY = L"SYSTEM\\CurrentControlSet\\Services\\Halvorn Pro Server\\Parameters";

// Cuts at the first CR or LF, so "8443\r\n" gives "8443". Without a line end find_first_of returns
// npos and the whole text is kept.
std::string firstLine(const std::string& file) {
    std::string text = readFile(STATE + "/" + file);
    return text.substr(0, text.find_first_of("\r\n"));
}

// Turns UTF-8 into the UTF-16 that the W functions of Win32 take.
std::wstring wide(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

// Brings the recorder service to `wanted` (SERVICE_RUNNING or SERVICE_STOPPED), starting or stopping it as needed,
// and waits until it is there.
void bringServiceTo(DWORD wanted) {
    const bool run = wanted == SERVICE_RUNNING;
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Asks only for the right this call needs besides querying: starting or stopping.
    const SC_HANDLE service = manager ? ::OpenServiceW(manager, wide(RECORDER_SERVICE).c_str(),
                                                       SERVICE_QUERY_STATUS | (run ? SERVICE_START : SERVICE_STOP))
                                      : nullptr;
    // Zero is none of the service states, so if a handle could not be opened the loop is skipped
    // and the check at the end still throws.
    SERVICE_STATUS status{};
    // At most 300 rounds of 100 ms, about 30 seconds. A start or stop is requested only from the
    // opposite settled state; in a pending state the loop just waits.
    for (int step = 0; service && step < 300 && ::QueryServiceStatus(service, &status); ++step) {
        if (status.dwCurrentState == wanted)
            break;
        // The result is not looked at: after a failed start the service is still stopped, and the
        // next round tries again.
        if (run && status.dwCurrentState == SERVICE_STOPPED)
            ::StartServiceW(service, 0, nullptr);
        if (!run && status.dwCurrentState == SERVICE_RUNNING)
            ::ControlService(service, SERVICE_CONTROL_STOP, &status);
        ::Sleep(100);
    }
    // Both handles are closed before the state is judged, so the throw below leaks neither.
    if (service)
        ::CloseServiceHandle(service);
    if (manager)
        ::CloseServiceHandle(manager);
    if (status.dwCurrentState != wanted)
        throw std::runtime_error("the service " + RECORDER_SERVICE + (run ? " does not run" : " does not stop") +
                                 " on the Wine machine");
}

void setAppParameters(const std::string& text) {
    const std::wstring value = wide(text);
    HKEY key = nullptr;
    // Opens the key, or creates it when the service has none yet.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, PARAMETERS_KEY.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the service's parameters");
    // The size is in bytes and includes the terminating null: two characters take (2 + 1) * 2 = 6
    // bytes.
    const LONG set =
        ::RegSetValueExW(key, L"AppParameters", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    // Judged after the key is closed, so a failure does not leave it open.
    if (set != ERROR_SUCCESS)
        throw std::runtime_error("cannot set the service's parameters");
}

class WineSite : public Site {
public:
    // The products' files laid out afresh, the service running with its usual parameters, the server empty.
    WineSite() {
        // remove_all passes over a folder that does not exist, so a first run works too.
        // C:\ProgramData\Kelvra is not in the list, so the log of starts survives from one site to
        // the next.
        for (const char* folder : {"C:\\Program Files\\Morvane", "C:\\ProgramData\\Morvane", "C:\\MorvaneConfig",
                                   "C:\\Program Files\\Kelvra", "E:\\MorvaneData", "F:\\MorvaneData"})
            fs::remove_all(fs::u8path(folder));
        win32::test::makeFolder("C:\\ProgramData\\Morvane\\Logs");
        win32::test::makeFolder("C:\\Program Files\\Kelvra\\ProServer\\lib");
        writeFile(CONFIG, laidOut("VmsDaemonConfig.cfg"));
        writeFile(LOGGER, laidOut("DaemonLogger.xml"));
        writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", laidOut("DataStore.mvlocate"));
        // Both volumes begin with the same figure, so a scenario that sizes them by their drives
        // has something to change.
        for (char drive : {'E', 'F'})
            writeFile(volumePath(drive), volumeFile(drive, "500000000000"));
        // The service runs with its usual parameters: started after they were written.
        const std::string usual = "-Dfile.encoding=UTF-8 -Xms512m -Xmx4096m -jar "
                                  "\"C:\\Program Files\\Kelvra\\ProServer\\lib\\proserver.jar\"";
        // A service already started with the usual parameters is left running, which saves a stop
        // and start. Equal text is not enough: a scenario may have changed the parameters without
        // a restart, so the start has to be later than the last change.
        if (appParameters() != usual || !native_.platform().services.startedSinceParametersChanged(RECORDER_SERVICE)) {
            setAppParameters(usual);
            // Stopped after the parameters are written, so that the start below takes them up.
            bringServiceTo(SERVICE_STOPPED);
        }
        // Called in either case, since the parameters may be right while the service is stopped.
        bringServiceTo(SERVICE_RUNNING);
        // The server is a separate program that outlives this object, so what an earlier scenario
        // left in it has to be cleared.
        server_.reset();
    }

    Platform& platform() override { return native_.platform(); }
    Standin& server() override { return server_; }
    std::string adminName() const override { return "admin"; }
    std::string adminPassword() const override { return "x"; }

    // Qualified in full because a bare readFile inside the class names this member, which would
    // call itself without end.
    std::string readFile(const std::string& windowsPath) const override { return win32::test::readFile(windowsPath); }
    fs::file_time_type modified(const std::string& windowsPath) const override {
        return fs::last_write_time(fs::u8path(windowsPath));
    }
    std::string laidOut(const std::string& name) const override {
        return win32::test::readFile(DEMO_FILES + "/" + name);
    }
    std::uint64_t driveSize(char drive) const override {
        ULARGE_INTEGER available{}, total{}, free{};
        // The root is passed as "E:\" for drive E. The drive's total is returned, not its free
        // space.
        if (!::GetDiskFreeSpaceExW((std::wstring(1, static_cast<wchar_t>(drive)) + L":\\").c_str(), &available, &total,
                                   &free))
            throw std::runtime_error(std::string("cannot size drive ") + drive);
        return total.QuadPart;
    }
    std::string appParameters() const override {
        wchar_t value[4096] = {};
        DWORD size = sizeof value;
        // RRF_NOEXPAND returns the text as stored, with any %NAME% left alone, so it can be
        // compared with what was written. A missing value, or one too long for the buffer, gives
        // an empty string, which makes the constructor write the usual parameters.
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, PARAMETERS_KEY.c_str(), L"AppParameters",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size) != ERROR_SUCCESS)
            return {};
        return QString::fromWCharArray(value).toStdString();
    }
    // Only the registry is written; the running service keeps the parameters it was started with.
    void setParametersWithoutRestart(const std::string& parameters) override { setAppParameters(parameters); }
    void writeFile(const std::string& windowsPath, const std::string& bytes) override {
        win32::test::writeFile(windowsPath, bytes);
    }
    void removeFile(const std::string& windowsPath) override { win32::test::removeAll(windowsPath); }
    // One line is one start. The log is not cleared between sites, so callers compare two counts
    // instead of relying on the number itself.
    int serviceStarts() const override {
        const std::string log = win32::test::readFile(STARTS);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

private:
    // Port and token are read while the members are built, before the constructor's body runs.
    // std::stoi throws on an empty or non-numeric line, so without a port no site comes into
    // being.
    RemoteStandin server_{static_cast<unsigned short>(std::stoi(firstLine("machine.port"))),
                          firstLine("machine.token")};
    NativePlatform native_;
};

} // namespace

std::unique_ptr<Site> openSite() {
    return std::make_unique<WineSite>();
}

} // namespace hvdlk::test
