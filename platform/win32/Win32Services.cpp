/*
 * Answers two questions about a Windows service: what state it is in, and whether its running
 * process started after its parameters were last written. Both calls open the service afresh
 * through queryableService, with the right to query its status and nothing more, and the handle
 * closes on return. Failed calls end in a PlatformError made by serviceError, which marks a
 * service that does not exist as NotFound.
 */
#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <utility>

namespace hvdlk::win32 {

namespace {

// Owns one service control manager or service handle and closes it when it goes out of scope, also
// when an exception passes. It can be moved but not copied, since a second owner would close the
// same handle twice.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_)
            ::CloseServiceHandle(handle_);
    }
    // Leaves null in the source, whose destructor then closes nothing.
    ServiceHandle(ServiceHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// Keeps the text systemError wrote and changes the kind alone, so a caller can tell a service that
// is not installed from a call that failed.
PlatformError serviceError(DWORD error, const std::string& serviceName) {
    PlatformError failure = systemError(error, quoted(serviceName));
    if (error == ERROR_SERVICE_DOES_NOT_EXIST)
        return PlatformError(failure.what(), PlatformError::Kind::NotFound);
    return failure;
}

// The service by its name, for querying its status.
ServiceHandle queryableService(const std::string& serviceName) {
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.get())
        throw serviceError(::GetLastError(), serviceName);
    // The service handle stays valid after the manager's handle is closed, so the manager can end
    // with this function.
    ServiceHandle service(::OpenServiceW(manager.get(), toWide(serviceName).c_str(), SERVICE_QUERY_STATUS));
    if (!service.get())
        throw serviceError(::GetLastError(), serviceName);
    return service;
}

} // namespace

ServiceState Win32Services::state(const std::string& serviceName) const {
    const ServiceHandle service = queryableService(serviceName);
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service.get(), &status))
        throw serviceError(::GetLastError(), serviceName);
    switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
        return ServiceState::Stopped;
    case SERVICE_START_PENDING:
        return ServiceState::StartPending;
    case SERVICE_STOP_PENDING:
        return ServiceState::StopPending;
    case SERVICE_RUNNING:
        return ServiceState::Running;
    case SERVICE_CONTINUE_PENDING:
        return ServiceState::ContinuePending;
    case SERVICE_PAUSE_PENDING:
        return ServiceState::PausePending;
    case SERVICE_PAUSED:
        return ServiceState::Paused;
    default:
        throw PlatformError("Unknown state " + std::to_string(status.dwCurrentState) + " of service " +
                            quoted(serviceName));
    }
}

bool Win32Services::startedSinceParametersChanged(const std::string& serviceName) const {
    const ServiceHandle service = queryableService(serviceName);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof(status), &needed))
        throw serviceError(::GetLastError(), serviceName);
    // A service that is not fully running, a paused one included, gives no rather than an error;
    // process id 0 names no service process.
    if (status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId == 0)
        return false;

    // When the service's process was created: the process nssm runs as, which reads the parameters as it starts.
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
    if (!process)
        throw serviceError(::GetLastError(), serviceName);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        throw serviceError(::GetLastError(), serviceName);

    HKEY key = nullptr;
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + toWide(serviceName) + L"\\Parameters";
    LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    // No parameters key: nothing was written since the service started.
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    // Registry calls hand back their error as the result, so GetLastError is not asked here.
    if (opened != ERROR_SUCCESS)
        throw serviceError(static_cast<DWORD>(opened), serviceName);
    FILETIME written{};
    const LSTATUS queried = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, &written);
    ::RegCloseKey(key);
    if (queried != ERROR_SUCCESS)
        throw serviceError(static_cast<DWORD>(queried), serviceName);
    // Both times are UTC. Created 12:00:05 against written 12:00:03 gives true, written 12:00:09
    // gives false; equal times count as started since.
    return ::CompareFileTime(&created, &written) >= 0;
}

} // namespace hvdlk::win32
