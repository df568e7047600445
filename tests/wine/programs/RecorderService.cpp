// Plays the recorder service on the Wine machine: a real Windows service, so that its state comes from the
// service control manager and a restart is a real stop and start. Each start adds a line to the file named by
// its first start argument (the image's arguments after the program), so a test can count the starts.

#include <windows.h>

#include <string>

namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopRequested = nullptr;
std::wstring startLog;

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
    ::SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
    if (code == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        ::SetEvent(stopRequested);
    }
    return NO_ERROR;
}

void noteStart() {
    if (startLog.empty())
        return;
    const HANDLE file = ::CreateFileW(startLog.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, "started\r\n", 9, &written, nullptr);
    ::CloseHandle(file);
}

void WINAPI serviceMain(DWORD, LPWSTR* arguments) {
    statusHandle = ::RegisterServiceCtrlHandlerExW(arguments[0], control, nullptr);
    if (!statusHandle)
        return;
    report(SERVICE_START_PENDING);
    noteStart();
    report(SERVICE_RUNNING);
    ::WaitForSingleObject(stopRequested, INFINITE);
    report(SERVICE_STOPPED);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1)
        startLog = argv[1];
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wchar_t name[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
