#pragma once

// The tool as a technician uses it: the real window, its menu and buttons, every dialog answered as it opens,
// on a machine with the products installed and against the recording server's stand-in. The same scenarios
// run on each system's machine: the Linux stand-in's demo machine (tools/demo-site), and the Wine machine of
// the Windows build (tests/wine/e2e-machine) with the real Win32 backend. Each build links the Site of its system.

#include "app/MainWindow.h"
#include "platform/Platform.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/Standin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::test {

inline const std::string CONFIG = "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg";
inline const std::string LOGGER = "C:\\ProgramData\\Morvane\\DaemonLogger.xml";
inline const std::string RECORDER_SERVICE = "Halvorn Pro Server";

// Where the data volume on drive keeps its file.
inline std::string volumePath(char drive) {
    return std::string(1, drive) + ":\\MorvaneData\\Volume01\\volume.mvconfig";
}

// A data volume's file as the data store keeps it, for the volume on drive with its target size.
inline std::string volumeFile(char drive, const std::string& targetSize) {
    const std::string d(1, drive);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<VolumeConfig>\r\n  <Path>" + d +
           ":\\MorvaneData</Path>\r\n  <VolumeId>" + d + "01</VolumeId>\r\n  <TargetSize>" + targetSize +
           "</TargetSize>\r\n  <ReservedSize>10737418240</ReservedSize>\r\n</VolumeConfig>\r\n";
}

// The machine and the recording server of one scenario, laid out afresh when it is opened: the Daskel files,
// the data store with a volume on E: and F:, the recorder service running under nssm with its usual
// parameters, and a stand-in without users or requests.
class Site {
public:
    virtual ~Site() = default;

    // The facilities the window is given.
    virtual Platform& platform() = 0;
    // The stand-in, on 127.0.0.1, and its administrator.
    virtual Standin& server() = 0;
    virtual std::string adminName() const = 0;
    virtual std::string adminPassword() const = 0;

    // A file of the machine, by its Windows path.
    virtual std::string readFile(const std::string& windowsPath) const = 0;
    // When a file of the machine was last written.
    virtual std::filesystem::file_time_type modified(const std::string& windowsPath) const = 0;
    // A Daskel file as it was laid out ("VmsDaemonConfig.cfg", "DaemonLogger.xml").
    virtual std::string laidOut(const std::string& name) const = 0;
    // The size of a drive, as the machine's volume tool reports it.
    virtual std::uint64_t driveSize(char drive) const = 0;
    // The recorder service's start parameters as nssm keeps them, and how often it was started since the
    // machine was laid out.
    virtual std::string appParameters() const = 0;
    virtual int serviceStarts() const = 0;
    // Stores the recorder service's start parameters without starting it again, as a "set" whose restart failed
    // leaves them: the service runs with older ones.
    virtual void setParametersWithoutRestart(const std::string& parameters) = 0;
    // Replaces a file of the machine, by its Windows path (its folders made as needed), or removes it (a folder with
    // all it holds).
    virtual void writeFile(const std::string& windowsPath, const std::string& bytes) = 0;
    virtual void removeFile(const std::string& windowsPath) = 0;

    std::string port() { return std::to_string(server().port()); }
    // The requests the stand-in was sent, "METHOD target" each, and the users made on it (name, password).
    std::vector<std::string> requests() { return server().requestLines(); }
    std::vector<std::pair<std::string, std::string>> users() {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& user : server().users())
            list.emplace_back(user.name, user.password);
        return list;
    }
};

// The site of the system the tests are built for.
std::unique_ptr<Site> openSite();

// The tool's own executable, for the window's title and icon.
inline QString toolPath() {
    return QStringLiteral(HVDLK_TOOL_PATH);
}

class EndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<Site> site = openSite();
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(site->platform(), toolPath());

    void typeSite(const std::string& password) {
        test::typeSite(*window, QStringLiteral("127.0.0.1"), QString::fromStdString(site->port()),
                       QString::fromStdString(site->adminName()), QString::fromStdString(password));
    }
    void typeSite() { typeSite(site->adminPassword()); }

    QStringList snackbars() const { return test::snackbars(*window); }
};

} // namespace hvdlk::test
