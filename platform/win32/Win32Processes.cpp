#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <tlhelp32.h>
#include <windows.h>

namespace hvdlk::win32 {

namespace {

std::string processText(std::uint64_t pid) {
    return "process " + std::to_string(pid);
}

// A process id that no longer names a process is refused as an invalid parameter.
bool isGone(DWORD error) {
    return error == ERROR_INVALID_PARAMETER;
}

BOOL CALLBACK closeWindowsOf(HWND window, LPARAM pid) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Only the windows the user sees: hidden helper windows are the program's own business.
    if (owner == static_cast<DWORD>(pid) && ::IsWindowVisible(window))
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

std::vector<ProcessInfo> Win32Processes::list() const {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        throw systemError(::GetLastError(), "the list of processes");
    std::vector<ProcessInfo> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        processes.push_back({entry.th32ProcessID, toUtf8(entry.szExeFile)});
    return processes;
}

void Win32Processes::requestEnd(std::uint64_t pid) {
    // Posted, not sent: a program that hangs must not hang the tool. A process without windows, or one
    // that has already ended, simply gets nothing.
    ::EnumWindows(closeWindowsOf, static_cast<LPARAM>(pid));
}

bool Win32Processes::waitForEnd(std::uint64_t pid, std::chrono::milliseconds limit) {
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        DWORD error = ::GetLastError();
        if (isGone(error))
            return true;
        throw systemError(error, processText(pid));
    }
    const auto count = limit.count();
    const DWORD wait = count <= 0 ? 0 : count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count);
    DWORD result = ::WaitForSingleObject(process.get(), wait);
    if (result == WAIT_FAILED)
        throw systemError(::GetLastError(), processText(pid));
    return result == WAIT_OBJECT_0;
}

void Win32Processes::forceEnd(std::uint64_t pid) {
    Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        DWORD error = ::GetLastError();
        if (isGone(error))
            return;
        throw systemError(error, processText(pid));
    }
    if (::TerminateProcess(process.get(), 1))
        return;
    DWORD error = ::GetLastError();
    // A process that is ending already refuses to be terminated; that is not a failure.
    if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
        return;
    throw systemError(error, processText(pid));
}

} // namespace hvdlk::win32
