#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Security.h"

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

namespace hvdlk::win32 {

namespace {

const char* const FOLDER_NAME = "hvDlkConfigTool";

// Owned by the Administrators group, not by the account that made it (an owner may always change the access);
// full control for Administrators and SYSTEM, and through inheritance the same for everything made inside; the
// program data folder's own entries (which let every user read) protected against.
const wchar_t* const FOLDER_SECURITY = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::string programData() {
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path);
    std::wstring folder;
    if (SUCCEEDED(result) && path)
        folder = path;
    // Given back whether the call succeeded or not.
    ::CoTaskMemFree(path);
    if (FAILED(result)) {
        if (HRESULT_FACILITY(result) == FACILITY_WIN32)
            throw systemError(HRESULT_CODE(result), "the program data folder");
        throw PlatformError(systemMessage(static_cast<unsigned long>(result)) + ": the program data folder");
    }
    return toUtf8(folder);
}

// The whole file, whatever its size: the range LockFileEx takes at most, from its start.
constexpr DWORD WHOLE_LOW = MAXDWORD;
constexpr DWORD WHOLE_HIGH = MAXDWORD;

class Win32LockedJournal : public LockedJournal {
public:
    Win32LockedJournal(HANDLE file, const std::string& path) : file_(file), path_(path) {}

    std::string read() override {
        std::string content;
        char buffer[65536];
        std::uint64_t offset = 0;
        for (;;) {
            // From the start, wherever the file's position was left.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD read = 0;
            if (!::ReadFile(file_, buffer, sizeof buffer, &read, &at)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_HANDLE_EOF)
                    return content;
                throw systemError(error, quoted(path_));
            }
            if (read == 0)
                return content;
            content.append(buffer, read);
            offset += read;
        }
    }

    void append(std::string_view bytes) override {
        constexpr std::size_t chunk = 1 << 20;
        while (!bytes.empty()) {
            const DWORD size = static_cast<DWORD>(bytes.size() < chunk ? bytes.size() : chunk);
            // Both offsets at 0xFFFFFFFF: at the end of the file, whatever was appended since this run last looked.
            OVERLAPPED atEnd{};
            atEnd.Offset = 0xFFFFFFFF;
            atEnd.OffsetHigh = 0xFFFFFFFF;
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data(), size, &written, &atEnd))
                throw systemError(::GetLastError(), quoted(path_));
            bytes.remove_prefix(written);
        }
        if (!::FlushFileBuffers(file_))
            throw systemError(::GetLastError(), quoted(path_));
    }

private:
    HANDLE file_;
    const std::string& path_;
};

// Holds the lock until the step has ended, however it ended. Closing the handle would release it as well, but
// only when the system gets to it.
class JournalLock {
public:
    JournalLock(HANDLE file, const std::string& path) : file_(file) {
        OVERLAPPED at{};
        if (!::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, WHOLE_LOW, WHOLE_HIGH, &at))
            throw systemError(::GetLastError(), "locking " + quoted(path));
    }
    ~JournalLock() {
        OVERLAPPED at{};
        ::UnlockFileEx(file_, 0, WHOLE_LOW, WHOLE_HIGH, &at);
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

private:
    HANDLE file_;
};

PlatformError unsafe(const std::string& text) {
    return PlatformError(text, PlatformError::Kind::Unsafe);
}

// The folder held open, as itself and not what a link at its path leads to, and kept from being renamed or deleted
// while held, so that what is checked is what is then used.
Handle openFolder(const std::wstring& wide, const std::string& folder) {
    Handle handle(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        throw systemError(::GetLastError(), quoted(folder));
    return handle;
}

BY_HANDLE_FILE_INFORMATION informationOf(HANDLE handle, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        throw systemError(::GetLastError(), quoted(path));
    return information;
}

bool emptyFolder(const std::wstring& wide, const std::string& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        throw systemError(::GetLastError(), quoted(folder));
    bool empty = true;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            empty = false;
    } while (empty && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return empty;
}

// An administrator's right to take what someone else owns, held for as long as this lives.
class TakeOwnershipRight {
public:
    TakeOwnershipRight() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return;
        token_ = Handle(token);
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!::LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &privileges.Privileges[0].Luid))
            return;
        DWORD size = sizeof previous_;
        enabled_ = ::AdjustTokenPrivileges(token_.get(), FALSE, &privileges, sizeof privileges, &previous_, &size) &&
                   ::GetLastError() == ERROR_SUCCESS;
    }
    ~TakeOwnershipRight() {
        if (enabled_)
            ::AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
    }
    TakeOwnershipRight(const TakeOwnershipRight&) = delete;
    TakeOwnershipRight& operator=(const TakeOwnershipRight&) = delete;

private:
    Handle token_;
    TOKEN_PRIVILEGES previous_{};
    bool enabled_ = false;
};

// Gives the folder to Administrators with the records' own access; false when Windows refuses (not an
// administrator's run).
bool takeBack(const std::wstring& wide) {
    const SecurityDescriptor wanted(FOLDER_SECURITY);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    BOOL present = FALSE;
    if (!::GetSecurityDescriptorOwner(wanted.get(), &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(wanted.get(), &present, &list, &defaulted))
        return false;
    const TakeOwnershipRight right;
    std::wstring path = wide;
    return ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, list, nullptr) == ERROR_SUCCESS;
}

// A file of the folder opened as itself: refused when it is a link (a reparse point) or has another name.
Handle openRecordFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    Handle file(::CreateFileW(widePath(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        throw systemError(::GetLastError(), quoted(path));
    const BY_HANDLE_FILE_INFORMATION information = informationOf(file.get(), path);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw unsafe(quoted(path) + " is a link (a reparse point); the tool's records are never read through one");
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw unsafe(quoted(path) + " is not a plain file");
    if (information.nNumberOfLinks != 1)
        throw unsafe(quoted(path) + " has " + std::to_string(information.nNumberOfLinks) +
                     " names (hard links): another name may reach it from outside the tool's records");
    return file;
}

} // namespace

RecordsFolder Win32RecordStore::checkedFolder() {
    std::string base = base_.empty() ? programData() : base_;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    const std::string folder = base + FOLDER_NAME;
    const std::wstring wide = widePath(folder);

    const SecurityDescriptor security(FOLDER_SECURITY);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security.get();
    if (::CreateDirectoryW(wide.c_str(), &attributes))
        return {folder, {}};
    const DWORD error = ::GetLastError();
    // Only an administrator may give the folder to the Administrators group.
    if (error == ERROR_INVALID_OWNER)
        throw PlatformError(systemMessage(error) + ": " + quoted(folder), PlatformError::Kind::AccessDenied);
    if (error != ERROR_ALREADY_EXISTS)
        throw systemError(error, quoted(folder));

    // One that exists may have been made by anyone (every user may make folders in the program data folder): it
    // is used only as the tool would have made it.
    const std::string advice = " Inspect it with: icacls \"" + folder +
                               "\". When it holds nothing of the tool's own, remove it (rd /s \"" + folder +
                               "\") so that the tool makes it anew; or repair it as the README says (takeown and "
                               "icacls).";
    const Handle held = openFolder(wide, folder);
    const BY_HANDLE_FILE_INFORMATION information = informationOf(held.get(), folder);
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw unsafe("The tool's records folder " + quoted(folder) +
                     " is a link (a reparse point); nothing was read from it or written to it." + advice);
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw PlatformError(quoted(folder) + " is not a folder");
    if (runsUnderWine())
        return {folder, {}};
    PSECURITY_DESCRIPTOR found = nullptr;
    const DWORD read =
        ::GetSecurityInfo(held.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, &found);
    if (read != ERROR_SUCCESS)
        throw systemError(read, "the access of " + quoted(folder));
    const std::string problem = recordsAccessProblem(found);
    ::LocalFree(found);
    if (problem.empty())
        return {folder, {}};
    // Someone else's folder may be taken back while it holds nothing that could have been planted; checked again
    // once nobody else has access, for what was added in between.
    if (emptyFolder(wide, folder) && takeBack(wide) && emptyFolder(wide, folder))
        return {folder, "The tool's records folder " + quoted(folder) + " was found empty but " + problem +
                            "; it was taken back (owner Administrators, access for Administrators and SYSTEM only)."};
    throw unsafe("The tool's records folder " + quoted(folder) + " is not safe to use: " + problem +
                 ". Nothing was read from it or written to it." + advice);
}

void Win32RecordStore::withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) {
    // Others may open it meanwhile and wait for the lock; none may delete it, which would leave this run holding
    // the lock of a file that the next run no longer finds.
    const Handle file =
        openRecordFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    const JournalLock lock(file.get(), path);
    Win32LockedJournal journal(file.get(), path);
    step(journal);
}

std::optional<std::string> Win32RecordStore::readCopy(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw systemError(error, quoted(path));
    }
    const Handle file = openRecordFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    return readFileToEnd(file.get(), path);
}

void Win32RecordStore::writeCopy(const std::string& path, std::string_view bytes) {
    // Made afresh beside it (never an existing file or link), so that it takes the folder's own access, then moved
    // over the name: a link standing there is replaced, not written through.
    std::string temporary;
    Handle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = path + ".new-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
        file = Handle(::CreateFileW(widePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS)
            throw systemError(::GetLastError(), quoted(path));
    }
    if (!file)
        throw systemError(ERROR_FILE_EXISTS, quoted(path));
    try {
        while (!bytes.empty()) {
            const DWORD size = static_cast<DWORD>(bytes.size() < (1u << 20) ? bytes.size() : (1u << 20));
            DWORD written = 0;
            if (!::WriteFile(file.get(), bytes.data(), size, &written, nullptr))
                throw systemError(::GetLastError(), quoted(path));
            bytes.remove_prefix(written);
        }
        if (!::FlushFileBuffers(file.get()))
            throw systemError(::GetLastError(), quoted(path));
        if (!file.close())
            throw systemError(::GetLastError(), quoted(path));
        if (!::MoveFileExW(widePath(temporary).c_str(), widePath(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw systemError(::GetLastError(), quoted(path));
    } catch (...) {
        file.reset();
        ::DeleteFileW(widePath(temporary).c_str());
        throw;
    }
}

void Win32RecordStore::removeFile(const std::string& path) {
    if (::DeleteFileW(widePath(path).c_str()))
        return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        throw systemError(error, quoted(path));
}

} // namespace hvdlk::win32
