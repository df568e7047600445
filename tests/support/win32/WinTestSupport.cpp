/*
 * Wraps Win32 calls for the tests: file work that mostly reports failure by exception, temporary
 * folders, and a helper process with a window. makeFolder and writeFile return the top-most thing
 * they had to create, so that a caller can later hand just that to removeAll. Deletion goes down a
 * tree through removeEntry and removeTree calling each other, and passes over errors. AdminPanel
 * gives its process the names of events, waits for the first to be set, and afterwards answers
 * questions from the process handle and closeSeen.
 */
#include "tests/support/win32/WinTestSupport.h"

#include "platform/win32/WideText.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <windows.h>

namespace hvdlk::win32::test {

namespace {

// Reads the thread's last error itself, so call it before another API call can replace the code.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " failed with error " + std::to_string(::GetLastError()) + ": " + path);
}

void removeTree(const std::wstring& path);

// Takes the attributes from the caller, who has them already. They are reset to normal first
// because Windows refuses to delete a read-only file.
void removeEntry(const std::wstring& path, DWORD attributes) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or folder link is removed as an empty folder would be. Going into it would delete
    // the contents of its target, which may lie outside the tree.
    const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (folder && !link)
        removeTree(path);
    else if (folder)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}

// On a path that does not exist both the search and the removal fail quietly, which lets the
// TempFolder constructor call this without a check.
void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..")
                removeEntry(path + L"\\" + name, data.dwFileAttributes);
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

} // namespace

bool underWine() {
    // Wine's ntdll exports this function and the one of Windows does not.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string runningProgram() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0)
            fail("GetModuleFileNameW", "");
        // A buffer that is too small gives a cut-off path and a length equal to its size, so only
        // a smaller length proves the path whole. Otherwise the buffer doubles: 260, 520, 1040 and
        // so on.
        if (length < self.size()) {
            self.resize(length);
            return toUtf8(self);
        }
        self.resize(self.size() * 2);
    }
}

std::string besideTest(const std::string& fileName) {
    const std::string self = runningProgram();
    // The separator stays in the prefix. Without one, npos + 1 wraps to 0 and the result is
    // fileName alone.
    return self.substr(0, self.find_last_of("\\/") + 1) + fileName;
}

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        fail("GetTempPathW", "");
    // The process id keeps test programs running side by side apart, and the counter keeps folders
    // within one program apart. GetTempPathW ends its result with a backslash, so none is added.
    path_ = toUtf8(std::wstring(temp, length)) + "hvdlk-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    // Process ids are reused, so an earlier run that was cut short may have left a folder of this
    // name.
    removeTree(widePath(path_));
    makeFolder(path_);
}

TempFolder::~TempFolder() {
    removeTree(widePath(path_));
}

// Either separator, as Windows takes them.
std::string makeFolder(const std::string& path) {
    const std::wstring wide = widePath(path);
    // A drive's root is there, though creating it fails with another error.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    if (::CreateDirectoryW(wide.c_str(), nullptr))
        return path;
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return {};
    if (::GetLastError() != ERROR_PATH_NOT_FOUND)
        fail("CreateDirectoryW", path);
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        fail("CreateDirectoryW", path);
    // With only C:\a there, C:\a\b\c fails at first for want of its parent. This call creates
    // C:\a\b and returns it, then c is created, and C:\a\b is the result.
    const std::string created = makeFolder(path.substr(0, slash));
    if (!::CreateDirectoryW(wide.c_str(), nullptr))
        fail("CreateDirectoryW", path);
    return created.empty() ? path : created;
}

std::string writeFile(const std::string& path, std::string_view bytes) {
    std::string created;
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string::npos)
        created = makeFolder(path.substr(0, slash));
    // Must be looked up before CREATE_ALWAYS makes the file. If a folder was created, it already
    // covers the file: a new C:\a\b\x.txt gives C:\a\b when b is new, and its own path when b was
    // there.
    if (created.empty() && ::GetFileAttributesW(widePath(path).c_str()) == INVALID_FILE_ATTRIBUTES)
        created = path;
    HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("CreateFileW", path);
    DWORD written = 0;
    // Nothing is written for empty bytes, where CREATE_ALWAYS has already left an empty file.
    // Comparing with the full size also catches a size too large for a DWORD.
    const bool ok =
        bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size());
    ::CloseHandle(file);
    if (!ok)
        fail("WriteFile", path);
    return created;
}

std::string readFile(const std::string& path) {
    // Sharing for writing lets a test read a file that another program still holds open to write.
    HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("CreateFileW", path);
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

void copyFile(const std::string& from, const std::string& to) {
    // FALSE lets the copy replace an existing file.
    if (!::CopyFileW(widePath(from).c_str(), widePath(to).c_str(), FALSE))
        fail("CopyFileW", from + " -> " + to);
}

void removeAll(const std::string& path) {
    const std::wstring wide = widePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        removeEntry(wide, attributes);
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(widePath(folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        fail("FindFirstFileW", folder);
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(toUtf8(name));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    // The order in which a search yields names depends on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr DWORD PANEL_PATIENCE_MS = 30000; // a bound on waits for the panel, never reached when it works

// The event is manual-reset and starts unset: once set it stays so, and askedToClose() can be
// asked repeatedly. Process id and counter make the name unique, and the caller passes it on to
// the panel.
Handle makeEvent(std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    name = L"Local\\hvdlk-panel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    return Handle(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

} // namespace

AdminPanel::AdminPanel(bool staysOpen) {
    std::wstring readyName, closeName;
    Handle ready = makeEvent(readyName);
    const std::wstring program = toWide(besideTest("VmsAdminPanel.exe"));
    // Quoted because the folder may have spaces in its name; the event names have none.
    std::wstring commandLine = L"\"" + program + L"\" " + readyName;
    if (staysOpen) {
        closeSeen = makeEvent(closeName);
        commandLine += L" " + closeName;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, hence the mutable data().
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        throw std::runtime_error("VmsAdminPanel.exe did not start: " + std::to_string(::GetLastError()));
    process = Handle(started.hProcess);
    ::CloseHandle(started.hThread);
    pid = started.dwProcessId;
    HANDLE either[] = {ready.get(), process.get()};
    // Waiting on the process too ends the wait at once if the panel exits early. ready comes first
    // in the array, so WAIT_OBJECT_0 means that the window is shown; an exit gives WAIT_OBJECT_0 +
    // 1 and a timeout another value.
    if (::WaitForMultipleObjects(2, either, FALSE, PANEL_PATIENCE_MS) != WAIT_OBJECT_0)
        throw std::runtime_error("VmsAdminPanel.exe did not show its window");
}

AdminPanel::~AdminPanel() {
    if (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0)
        ::TerminateProcess(process.get(), 9);
}

bool AdminPanel::endsWithin(unsigned long milliseconds) const {
    return ::WaitForSingleObject(process.get(), milliseconds) == WAIT_OBJECT_0;
}

bool AdminPanel::askedToClose() const {
    // closeSeen is created only for a panel that stays open; for others the answer is false.
    return closeSeen && ::WaitForSingleObject(closeSeen.get(), 0) == WAIT_OBJECT_0;
}

// Meaningful once endsWithin() has returned true: for a process still running, Windows reports
// STILL_ACTIVE (259).
unsigned long AdminPanel::exitCode() const {
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

} // namespace hvdlk::win32::test
