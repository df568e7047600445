#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>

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

class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const wchar_t* text) {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor_, nullptr))
            throw systemError(::GetLastError(), "the access of the tool's records folder");
    }
    ~SecurityDescriptor() { ::LocalFree(descriptor_); }
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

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

} // namespace

std::string Win32RecordStore::folder() {
    std::string base = base_.empty() ? programData() : base_;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    const std::string folder = base + FOLDER_NAME;
    const std::wstring wide = widePath(folder);

    SecurityDescriptor security(FOLDER_SECURITY);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security.get();
    if (::CreateDirectoryW(wide.c_str(), &attributes))
        return folder;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        // Used as it is: its access is what its administrators made it.
        const DWORD found = ::GetFileAttributesW(wide.c_str());
        if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY))
            return folder;
        throw PlatformError(quoted(folder) + " is not a folder");
    }
    // Only an administrator may give the folder to the Administrators group.
    if (error == ERROR_INVALID_OWNER)
        throw PlatformError(systemMessage(error) + ": " + quoted(folder), PlatformError::Kind::AccessDenied);
    throw systemError(error, quoted(folder));
}

void Win32RecordStore::withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) {
    // Others may open it meanwhile and wait for the lock; none may delete it, which would leave this run holding
    // the lock of a file that the next run no longer finds.
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw systemError(::GetLastError(), "the journal " + quoted(path));
    const JournalLock lock(file.get(), path);
    Win32LockedJournal journal(file.get(), path);
    step(journal);
}

void Win32RecordStore::removeFile(const std::string& path) {
    if (::DeleteFileW(widePath(path).c_str()))
        return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        throw systemError(error, quoted(path));
}

} // namespace hvdlk::win32
