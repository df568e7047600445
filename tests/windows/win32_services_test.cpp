/*
 * Checks how Win32Services reports a service's state by name, against the machine's real service
 * manager. One test registers a service of its own and never starts it, one reads a system
 * service, and one asks for a name that is not installed and looks at the PlatformError.
 */
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace hvdlk::win32 {
namespace {

// A demand-start service registered with the service manager for one test, deleted at the end.
class InstalledService {
public:
    // The process id in the name keeps two test runs at the same time from registering the same
    // service.
    InstalledService() : name_("hvdlk-probe-" + std::to_string(::GetCurrentProcessId())) {
        manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        if (!manager_)
            throw std::runtime_error("OpenSCManagerW failed: " + std::to_string(::GetLastError()));
        // The quotes keep a path with spaces together; the service manager would otherwise split
        // it at a space.
        const std::wstring binary = L"\"" + toWide(test::besideTest("ShowArgs.exe")) + L"\"";
        service_ = ::CreateServiceW(manager_, toWide(name_).c_str(), L"hvDlkConfigTool test service", DELETE,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                    binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service_) {
            ::CloseServiceHandle(manager_);
            throw std::runtime_error("CreateServiceW failed: " + std::to_string(::GetLastError()));
        }
    }
    ~InstalledService() {
        ::DeleteService(service_);
        ::CloseServiceHandle(service_);
        ::CloseServiceHandle(manager_);
    }
    // A copy would delete the service and close both handles a second time.
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST(Win32Services, AnInstalledServiceThatWasNeverStartedIsStopped) {
    InstalledService service;
    Win32Services services;
    EXPECT_EQ(services.state(service.name()), ServiceState::Stopped);
}

TEST(Win32Services, TheSystemsPlugAndPlayServiceIsRunning) {
    Win32Services services;
    EXPECT_EQ(services.state("PlugPlay"), ServiceState::Running);
}

TEST(Win32Services, AnUnknownServiceFailsWithThePlatformsText) {
    Win32Services services;
    try {
        services.state("Halvorn Pro Server");
        FAIL() << "an unknown service had a state";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
        const std::string text = error.what();
        EXPECT_NE(text.find("'Halvorn Pro Server'"), std::string::npos) << text;
        // At least six characters must stand before the quoted name. A missing name gives npos,
        // which would pass here too, so the line above rules that out first.
        EXPECT_GT(text.find("'Halvorn Pro Server'"), 5u) << "no text of the platform: " << text;
    }
}

} // namespace
} // namespace hvdlk::win32
