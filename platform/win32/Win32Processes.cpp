#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <optional>
#include <tlhelp32.h>
#include <windows.h>

namespace hvdlk::win32 {

namespace {

std::string processText(DWORD pid) {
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

// The rights to wait for the process, to end it and to read which file it runs.
constexpr DWORD HOLD_RIGHTS = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD WATCH_RIGHTS = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD FORCED_END_LIMIT_MS = 5000;

bool hasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// The file name of the program the process runs, or nothing (with the error left for GetLastError).
std::optional<std::wstring> imageFileName(HANDLE process) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            const std::size_t separator = path.find_last_of(L"\\/");
            return separator == std::wstring::npos ? path : path.substr(separator + 1);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768)
            return std::nullopt;
        path.resize(path.size() * 2);
    }
}

// File names compare as the file system compares them: case ignored.
bool sameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), checkedLength(a.size()), b.c_str(), checkedLength(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A process held by its handle. While the handle is open Windows gives its id to no other process, so even
// the windows found by that id belong to this process.
class Win32HeldProcess : public HeldProcess {
public:
    Win32HeldProcess(Handle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}

    void requestEnd() override {
        // Posted, not sent: a program that hangs must not hang the tool. A process without windows, or one
        // that has already ended, simply gets nothing.
        if (!hasEnded(process_.get()))
            ::EnumWindows(closeWindowsOf, static_cast<LPARAM>(pid_));
    }

    bool waitForEnd(std::chrono::milliseconds limit) override {
        const auto count = limit.count();
        const DWORD wait = count <= 0 ? 0 : count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count);
        const DWORD result = ::WaitForSingleObject(process_.get(), wait);
        if (result == WAIT_FAILED)
            throw systemError(::GetLastError(), processText(pid_));
        return result == WAIT_OBJECT_0;
    }

    void forceEnd() override {
        if (::TerminateProcess(process_.get(), 1)) {
            // Termination completes on its own after the call; until then the process is still listed.
            ::WaitForSingleObject(process_.get(), FORCED_END_LIMIT_MS);
            return;
        }
        const DWORD error = ::GetLastError();
        // A process that is ending already refuses to be terminated; that is not a failure.
        if (hasEnded(process_.get()))
            return;
        throw systemError(error, processText(pid_));
    }

private:
    Handle process_;
    DWORD pid_;
};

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

std::unique_ptr<HeldProcess> Win32Processes::open(const ProcessInfo& process) {
    if (process.pid > MAXDWORD)
        return nullptr;
    const auto pid = static_cast<DWORD>(process.pid);
    Handle held(::OpenProcess(HOLD_RIGHTS, FALSE, pid));
    if (!held && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // One that may not be ended can still be waited for; ending it then reports the refusal.
        held = Handle(::OpenProcess(WATCH_RIGHTS, FALSE, pid));
    }
    if (!held) {
        const DWORD error = ::GetLastError();
        if (isGone(error))
            return nullptr;
        throw systemError(error, processText(pid));
    }
    if (hasEnded(held.get()))
        return nullptr;
    // The id may have passed to another program between the listing and the opening: what is held is the
    // listed program only when it runs the file the listing named.
    const std::optional<std::wstring> image = imageFileName(held.get());
    if (!image) {
        const DWORD error = ::GetLastError();
        if (hasEnded(held.get()))
            return nullptr;
        throw systemError(error, processText(pid));
    }
    if (!sameName(*image, toWide(process.name)))
        return nullptr;
    return std::make_unique<Win32HeldProcess>(std::move(held), pid);
}

} // namespace hvdlk::win32
