#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <atomic>
#include <windows.h>

namespace hvdlk::win32 {

namespace {

// Keeps Windows from asking the user to insert a medium while a drive or a path on it is probed.
class QuietDriveErrors {
public:
    QuietDriveErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
    ~QuietDriveErrors() { ::SetThreadErrorMode(previous_, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD previous_ = 0;
};

DWORD attributesOf(const std::string& path) {
    QuietDriveErrors quiet;
    return ::GetFileAttributesW(widePath(path).c_str());
}

bool endsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return endsWithSeparator(folder) ? folder + name : folder + "\\" + name;
}

struct Entry {
    std::string name;
    bool folder = false;
    // A symbolic link, junction or other reparse point: listed, never entered.
    bool reparsePoint = false;
};

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The entries of a folder in the order the file system gives them; 0, or the error code of a folder
// that cannot be listed.
DWORD listEntries(const std::string& path, std::vector<Entry>& entries) {
    // No text names no folder; appending the pattern would make it the root of the current drive.
    if (path.empty())
        return ERROR_PATH_NOT_FOUND;
    const std::string pattern = endsWithSeparator(path) ? path + "*" : path + "\\*";
    QuietDriveErrors quiet;
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileExW(widePath(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // Nothing matched: a folder without any entry (a drive's empty root has not even "." and "..").
        if (error == ERROR_FILE_NOT_FOUND) {
            DWORD attributes = attributesOf(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return 0;
        }
        return error;
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries.push_back({toUtf8(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (::FindNextFileW(find.get(), &data));
    DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

void walkFolder(const std::string& path, const std::function<bool(const FolderEntries&)>& visit, bool& stopped) {
    std::vector<Entry> entries;
    if (listEntries(path, entries) != 0)
        return;
    FolderEntries folder{path, {}, {}};
    std::vector<bool> enter;
    for (auto& entry : entries) {
        if (entry.folder) {
            folder.folders.push_back(std::move(entry.name));
            enter.push_back(!entry.reparsePoint);
        } else {
            folder.files.push_back(std::move(entry.name));
        }
    }
    if (!visit(folder)) {
        stopped = true;
        return;
    }
    for (std::size_t i = 0; i < folder.folders.size() && !stopped; ++i) {
        if (enter[i])
            walkFolder(joinPath(path, folder.folders[i]), visit, stopped);
    }
}

// A name beside path that no other writer picks: the process id and a counter.
std::string besideName(const std::string& path, const char* ending) {
    static std::atomic<unsigned> counter{0};
    return path + ".hvdlk-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + ending;
}

bool writeAll(HANDLE file, std::string_view bytes) {
    constexpr std::size_t chunk = 1 << 20;
    while (!bytes.empty()) {
        const DWORD size = static_cast<DWORD>(bytes.size() < chunk ? bytes.size() : chunk);
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), size, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

bool Win32FileSystem::drivePresent(char letter) const {
    if (letter < 'A' || letter > 'Z')
        return false;
    if ((::GetLogicalDrives() & (1u << (letter - 'A'))) == 0)
        return false;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    QuietDriveErrors quiet;
    const UINT type = ::GetDriveTypeW(root);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR)
        return false;
    // Fails for a drive without a medium or a network drive that cannot be reached.
    return ::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != FALSE;
}

bool Win32FileSystem::exists(const std::string& path) const {
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool Win32FileSystem::isFile(const std::string& path) const {
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileSystem::isFolder(const std::string& path) const {
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> Win32FileSystem::listFolder(const std::string& path) const {
    std::vector<Entry> entries;
    if (DWORD error = listEntries(path, entries))
        throw systemError(error, quoted(path));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

void Win32FileSystem::walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const {
    bool stopped = false;
    walkFolder(root, visit, stopped);
}

std::string Win32FileSystem::readFile(const std::string& path) const {
    Handle file(::CreateFileW(widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        throw systemError(::GetLastError(), quoted(path));
    return readFileToEnd(file.get(), path);
}

namespace {

class Win32FileReplacement : public FileReplacement {
public:
    explicit Win32FileReplacement(const std::string& path) : path_(path), target_(widePath(path)) {
        for (int attempt = 0; !file_; ++attempt) {
            temp_ = widePath(besideName(path, ".tmp"));
            file_ = Handle(
                ::CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_) {
                DWORD error = ::GetLastError();
                if (error != ERROR_FILE_EXISTS || attempt >= 16)
                    throw systemError(error, quoted(path));
            }
        }
    }

    Win32FileReplacement(const Win32FileReplacement&) = delete;
    Win32FileReplacement& operator=(const Win32FileReplacement&) = delete;

    ~Win32FileReplacement() override { discard(); }

    void write(std::string_view bytes) override {
        if (!file_)
            throw PlatformError("The file is no longer open for writing: " + quoted(path_));
        if (!writeAll(file_.get(), bytes))
            fail(::GetLastError());
    }

    void commit() override {
        if (!file_)
            throw PlatformError("The file is no longer open for writing: " + quoted(path_));
        if (!::FlushFileBuffers(file_.get()) || !file_.close())
            fail(::GetLastError());

        // ReplaceFileW keeps the old file's security, attributes and creation time. With a backup name the
        // old file can always be put back: without one, some failures leave no file at the path at all.
        const std::wstring backup = widePath(besideName(path_, ".old"));
        if (::ReplaceFileW(target_.c_str(), temp_.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                           nullptr)) {
            ::DeleteFileW(backup.c_str());
            temp_.clear();
            return;
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file was moved to the backup name and the new one could not take its place.
            ::MoveFileExW(backup.c_str(), target_.c_str(), 0);
        } else if (error == ERROR_FILE_NOT_FOUND && ::GetFileAttributesW(target_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // No old file: the new one is moved into place.
            if (::MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                temp_.clear();
                return;
            }
            error = ::GetLastError();
        }
        fail(error);
    }

private:
    [[noreturn]] void fail(DWORD error) {
        discard();
        throw systemError(error, quoted(path_));
    }

    void discard() noexcept {
        file_.reset();
        if (!temp_.empty())
            ::DeleteFileW(temp_.c_str());
        temp_.clear();
    }

    std::string path_;
    std::wstring target_;
    std::wstring temp_;
    Handle file_;
};

} // namespace

std::unique_ptr<FileReplacement> Win32FileSystem::beginReplacement(const std::string& path) {
    return std::make_unique<Win32FileReplacement>(path);
}

} // namespace hvdlk::win32
