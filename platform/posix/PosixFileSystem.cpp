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

namespace {

bool hasDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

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
        throw PlatformError("The system cannot find the path specified: '" + path + "'",
                            PlatformError::Kind::NotFound);
    return *host;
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

void walkFolder(const std::string& path, const std::string& host,
                const std::function<bool(const FolderEntries&)>& visit, bool& stopped) {
    DIR* dir = ::opendir(host.c_str());
    if (!dir)
        return;
    FolderEntries entries{path, {}, {}};
    std::vector<std::string> linkedFolders;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = host + "/" + name;
        struct stat st {};
        if (::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            entries.folders.push_back(name);
            struct stat lst {};
            if (::lstat(child.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
                linkedFolders.push_back(name);
        } else {
            entries.files.push_back(name);
        }
    }
    ::closedir(dir);
    sortLikeWindows(entries.folders);
    sortLikeWindows(entries.files);

    if (!visit(entries)) {
        stopped = true;
        return;
    }
    for (const auto& name : entries.folders) {
        if (std::find(linkedFolders.begin(), linkedFolders.end(), name) != linkedFolders.end())
            continue;
        walkFolder(joinWindows(path, name), host + "/" + name, visit, stopped);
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

bool PosixFileSystem::exists(const std::string& path) const { return statOf(path).has_value(); }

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
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            throw errnoError(error, path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void PosixFileSystem::replaceFile(const std::string& path, std::string_view bytes) const {
    std::string host = hostPathOrThrow(path);
    struct stat old {};
    bool hadFile = ::stat(host.c_str(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
        throw errnoError(EISDIR, path);

    std::string temp = host + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw errnoError(errno, path);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw errnoError(error, path);
    };
    // The new file keeps the old one's permissions; a new file gets the usual ones.
    mode_t mode = hadFile ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        throw errnoError(error, path);
    }
    if (::rename(temp.c_str(), host.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        throw errnoError(error, path);
    }
}

} // namespace hvdlk::posix
