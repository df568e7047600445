#include "platform/posix/PosixPlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvdlk::posix {

PlatformError errnoError(int error, const std::string& path) {
    PlatformError::Kind kind = PlatformError::Kind::Other;
    if (error == ENOENT || error == ENOTDIR)
        kind = PlatformError::Kind::NotFound;
    else if (error == EACCES || error == EPERM)
        kind = PlatformError::Kind::AccessDenied;
    return PlatformError(std::string(std::strerror(error)) + ": '" + path + "'", kind);
}

std::string hostPathOrThrow(const std::string& path) {
    auto host = toHostPath(path);
    if (!host)
        throw PlatformError("The system cannot find the path specified: '" + path + "'", PlatformError::Kind::NotFound);
    return *host;
}

namespace {

bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::optional<struct stat> statOf(const std::string& path) {
    auto host = toHostPath(path);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Names sorted the way NTFS lists them: case-insensitive first, so the order does not depend on the
// host file system's hashing.
void sortLikeWindows(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int folded = ::strcasecmp(a.c_str(), b.c_str());
        return folded != 0 ? folded < 0 : a < b;
    });
}

std::string joinWindows(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        return folder + name;
    return folder + "\\" + name;
}

// Whether an entry is a folder, and whether it is one through a symbolic link. The listing's own type
// answers for most entries without asking the file system again; a link is judged by its target, and an
// entry whose type the file system does not give is looked at as a whole.
struct EntryKind {
    bool folder = false;
    bool linked = false;
};

EntryKind kindOf(int dirFd, const dirent& entry) {
    switch (entry.d_type) {
    case DT_DIR:
        return {true, false};
    case DT_LNK: {
        struct stat st {};
        return {::fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode), true};
    }
    case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dirFd, entry.d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            return {false, false};
        struct stat lst {};
        return {true, ::fstatat(dirFd, entry.d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)};
    }
    default:
        return {false, false};
    }
}

// host is the folder's host path; it is extended for each subfolder and given back as it was.
void walkFolder(const std::string& path, std::string& host, const std::function<bool(const FolderEntries&)>& visit,
                bool& stopped) {
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        return;
    FolderEntries entries{path, {}, {}};
    std::vector<std::string> linkedFolders;
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const EntryKind kind = kindOf(dirFd, *entry);
        if (!kind.folder)
            entries.files.emplace_back(name);
        else if (!kind.linked)
            entries.folders.emplace_back(name);
        else {
            entries.folders.emplace_back(name);
            linkedFolders.emplace_back(name);
        }
    }
    ::closedir(dir);
    sortLikeWindows(entries.folders);
    sortLikeWindows(entries.files);

    if (!visit(entries)) {
        stopped = true;
        return;
    }
    const std::size_t hostLength = host.size();
    for (const auto& name : entries.folders) {
        if (!linkedFolders.empty() &&
            std::find(linkedFolders.begin(), linkedFolders.end(), name) != linkedFolders.end())
            continue;
        host.append(1, '/').append(name);
        walkFolder(joinWindows(path, name), host, visit, stopped);
        host.resize(hostLength);
        if (stopped)
            return;
    }
}

} // namespace

std::optional<std::string> toHostPath(const std::string& windowsPath) {
    if (!hasDriveLetter(windowsPath))
        return slashes(windowsPath);
    const char* root = std::getenv("HVDLK_SYSTEM_ROOT");
    if (!root || !*root)
        return std::nullopt;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0])));
    std::string host = std::string(root) + "/" + letter;
    std::string rest = slashes(windowsPath.substr(2));
    if (!rest.empty() && rest.front() != '/')
        host += "/";
    return host + rest;
}

bool PosixFileSystem::drivePresent(char letter) const {
    if (letter < 'A' || letter > 'Z')
        return false;
    return isFolder(std::string(1, letter) + ":");
}

bool PosixFileSystem::exists(const std::string& path) const {
    return statOf(path).has_value();
}

bool PosixFileSystem::isFile(const std::string& path) const {
    auto st = statOf(path);
    return st && S_ISREG(st->st_mode);
}

bool PosixFileSystem::isFolder(const std::string& path) const {
    auto st = statOf(path);
    return st && S_ISDIR(st->st_mode);
}

std::vector<std::string> PosixFileSystem::listFolder(const std::string& path) const {
    std::string host = hostPathOrThrow(path);
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        throw errnoError(errno, path);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    sortLikeWindows(names);
    return names;
}

void PosixFileSystem::walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const {
    auto host = toHostPath(root);
    if (!host)
        return;
    bool stopped = false;
    walkFolder(root, *host, visit, stopped);
}

std::string PosixFileSystem::readFile(const std::string& path) const {
    std::string host = hostPathOrThrow(path);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, path);
    // Read into room for the whole file at once (large configuration files would otherwise be copied
    // over and over while the text grows), with a byte to spare so that the end shows as a short read.
    // The room still grows if the file does while it is read.
    std::size_t expected = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);
    std::string bytes(std::max<std::size_t>(expected + 1, 4096), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            throw errnoError(error, path);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

namespace {

// The temporary file is made beside the target, so that the rename that swaps it in stays on one file system.
class PosixFileReplacement : public FileReplacement {
public:
    explicit PosixFileReplacement(const std::string& path) : path_(path), host_(hostPathOrThrow(path)) {
        struct stat old {};
        bool hadFile = ::stat(host_.c_str(), &old) == 0;
        if (hadFile && S_ISDIR(old.st_mode))
            throw errnoError(EISDIR, path_);
        temp_ = host_ + ".XXXXXX";
        fd_ = ::mkstemp(temp_.data());
        if (fd_ < 0)
            throw errnoError(errno, path_);
        // The new file keeps the old one's permissions; a new file gets the usual ones.
        mode_t mode = hadFile ? (old.st_mode & 07777) : 0644;
        if (::fchmod(fd_, mode) != 0)
            fail(errno);
    }

    PosixFileReplacement(const PosixFileReplacement&) = delete;
    PosixFileReplacement& operator=(const PosixFileReplacement&) = delete;

    ~PosixFileReplacement() override { discard(); }

    void write(std::string_view bytes) override {
        if (fd_ < 0)
            throw PlatformError("The file is no longer open for writing: '" + path_ + "'");
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            written += static_cast<std::size_t>(n);
        }
    }

    void commit() override {
        if (fd_ < 0)
            throw PlatformError("The file is no longer open for writing: '" + path_ + "'");
        if (::fsync(fd_) != 0)
            fail(errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            fail(errno);
        if (::rename(temp_.c_str(), host_.c_str()) != 0)
            fail(errno);
        temp_.clear();
    }

private:
    [[noreturn]] void fail(int error) {
        discard();
        throw errnoError(error, path_);
    }

    void discard() noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        temp_.clear();
    }

    std::string path_;
    std::string host_;
    std::string temp_;
    int fd_ = -1;
};

} // namespace

std::unique_ptr<FileReplacement> PosixFileSystem::beginReplacement(const std::string& path) {
    return std::make_unique<PosixFileReplacement>(path);
}

} // namespace hvdlk::posix
