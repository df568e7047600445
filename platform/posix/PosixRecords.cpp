#include "platform/posix/PosixPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvdlk::posix {

namespace {

const char* const RECORDS_FOLDER = "C:\\ProgramData\\hvDlkConfigTool";
const char* const EVENT_FILE = "C:\\Windows\\eventlog\\Application.log";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw errnoError(errno, path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The journal held under flock(2), which every holder of the file, in any process, waits for.
class PosixLockedJournal : public LockedJournal {
public:
    PosixLockedJournal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    std::string read() override {
        std::string content;
        char buffer[65536];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw errnoError(errno, path_);
            if (n == 0)
                return content;
            content.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
    }

    void append(std::string_view bytes) override {
        // O_APPEND puts every write at the end, whatever was appended since this run last looked.
        writeAll(fd_, bytes, path_);
        if (::fsync(fd_) != 0)
            throw errnoError(errno, path_);
    }

private:
    int fd_;
    std::string path_;
};

} // namespace

namespace {

std::string ownerName(uid_t uid) {
    const struct passwd* user = ::getpwuid(uid);
    return "user " + std::to_string(uid) + (user ? " (" + std::string(user->pw_name) + ")" : std::string());
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What makes the folder unsafe, in words; empty when it is safe: nobody but the tool's own user owns or may enter it.
std::string unsafeFolder(const struct stat& status) {
    std::string why;
    if (status.st_uid != ::geteuid())
        why = "it is owned by " + ownerName(status.st_uid);
    if ((status.st_mode & 077) != 0)
        why += (why.empty() ? "" : " and ") + std::string("its mode ") + modeText(status.st_mode) +
               " gives access to its group or others";
    return why;
}

bool emptyFolder(int fd, const std::string& path) {
    const int listed = ::dup(fd);
    if (listed < 0)
        throw errnoError(errno, path);
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        throw errnoError(errno, path);
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    ::closedir(dir);
    return empty;
}

PlatformError unsafe(const std::string& text) {
    return PlatformError(text, PlatformError::Kind::Unsafe);
}

// A file of the folder opened without following a link; refused when it is anything but a plain file of one name.
Descriptor openRecordFile(const std::string& path, int flags) {
    const std::string host = hostPathOrThrow(path);
    Descriptor fd(::open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            throw unsafe("'" + path + "' is a symbolic link; the tool's records are never read through one");
        throw errnoError(errno, path);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw errnoError(errno, path);
    if (!S_ISREG(status.st_mode))
        throw unsafe("'" + path + "' is not a plain file");
    // Planted before the folder was taken back, say.
    if (status.st_uid != ::geteuid())
        throw unsafe("'" + path + "' is owned by " + ownerName(status.st_uid) + ", not by the tool's own user");
    if (status.st_nlink != 1)
        throw unsafe("'" + path + "' has " + std::to_string(status.st_nlink) +
                     " names (hard links): another name may reach it from outside the tool's records");
    return fd;
}

} // namespace

RecordsFolder PosixRecordStore::checkedFolder() {
    const std::string host = hostPathOrThrow(RECORDS_FOLDER);
    // Made with no access for anyone but its owner.
    if (::mkdir(host.c_str(), 0700) == 0)
        return {RECORDS_FOLDER, {}};
    if (errno != EEXIST)
        throw errnoError(errno, RECORDS_FOLDER);
    // One that exists may have been made by someone else: checked on the folder itself, never through a link.
    const Descriptor fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat status {};
            if (::lstat(host.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
                throw unsafe(std::string("The tool's records folder ") + RECORDS_FOLDER +
                             " is a symbolic link; nothing was read from it or written to it. Remove the link (rm) "
                             "so that the tool makes the folder anew.");
            throw PlatformError(std::string(RECORDS_FOLDER) + " is not a folder");
        }
        throw errnoError(errno, RECORDS_FOLDER);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw errnoError(errno, RECORDS_FOLDER);
    const std::string why = unsafeFolder(status);
    if (why.empty())
        return {RECORDS_FOLDER, {}};
    // Someone else's folder may be taken back while it holds nothing that could have been planted.
    if (emptyFolder(fd.get(), RECORDS_FOLDER) && ::fchown(fd.get(), ::geteuid(), ::getegid()) == 0 &&
        ::fchmod(fd.get(), 0700) == 0 && emptyFolder(fd.get(), RECORDS_FOLDER))
        return {RECORDS_FOLDER, std::string("The tool's records folder ") + RECORDS_FOLDER + " was found empty but " +
                                    why + "; it was taken back (owner " + ownerName(::geteuid()) + ", mode 0700)."};
    throw unsafe(std::string("The tool's records folder ") + RECORDS_FOLDER + " is not safe to use: " + why +
                 ". Nothing was read from it or written to it. Inspect it (ls -la '" + host +
                 "'); when it holds nothing of the tool's own, remove it so that the tool makes it anew, or give it to "
                 "the tool's user with mode 0700.");
}

void PosixRecordStore::withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) {
    const Descriptor fd = openRecordFile(path, O_RDWR | O_APPEND | O_CREAT);
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw errnoError(errno, path);
    PosixLockedJournal journal(fd.get(), path);
    step(journal); // closing the descriptor releases the lock, also when step throws
}

std::optional<std::string> PosixRecordStore::readCopy(const std::string& path) {
    const std::string host = hostPathOrThrow(path);
    struct stat status {};
    if (::lstat(host.c_str(), &status) != 0 && errno == ENOENT)
        return std::nullopt;
    const Descriptor fd = openRecordFile(path, O_RDONLY);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw errnoError(errno, path);
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void PosixRecordStore::writeCopy(const std::string& path, std::string_view bytes) {
    const std::string host = hostPathOrThrow(path);
    // A name of its own beside it, made afresh (never an existing file or link), then renamed over the name:
    // rename replaces a link at the name rather than writing through it.
    std::string temporary;
    int made = -1;
    for (int attempt = 0; attempt < 100 && made < 0; ++attempt) {
        temporary = host + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0 && errno != EEXIST)
            throw errnoError(errno, path);
    }
    if (made < 0)
        throw errnoError(EEXIST, path);
    const Descriptor fd(made);
    try {
        writeAll(fd.get(), bytes, path);
        if (::fsync(fd.get()) != 0)
            throw errnoError(errno, path);
        if (::rename(temporary.c_str(), host.c_str()) != 0)
            throw errnoError(errno, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

void PosixRecordStore::removeFile(const std::string& path) {
    if (::unlink(hostPathOrThrow(path).c_str()) != 0 && errno != ENOENT)
        throw errnoError(errno, path);
}

void PosixEventLog::report(EventKind kind, unsigned eventId, const std::string& text) {
    const std::string host = hostPathOrThrow(EVENT_FILE);
    const std::string folder = host.substr(0, host.rfind('/'));
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        throw errnoError(errno, EVENT_FILE);
    const Descriptor fd(::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        throw errnoError(errno, EVENT_FILE);
    // One line per event: its time, the source, the kind, the id, then the text with its line ends escaped.
    char time[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string escaped;
    for (const char c : text)
        escaped += c == '\n'   ? std::string("\\n")
                   : c == '\r' ? std::string("\\r")
                   : c == '\\' ? "\\\\"
                               : std::string(1, c);
    const std::string line = std::string(time) + "\thvDlkConfigTool\t" +
                             (kind == EventKind::Warning ? "Warning" : "Information") + "\t" + std::to_string(eventId) +
                             "\t" + escaped + "\n";
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw errnoError(errno, EVENT_FILE);
    writeAll(fd.get(), line, EVENT_FILE);
}

std::string PosixSystemInfo::accountName() const {
    // The stand-in names the host's user as Windows names a local account: the computer's name, then the user's.
    const struct passwd* user = ::getpwuid(::geteuid());
    if (!user)
        return {};
    return computerName() + "\\" + user->pw_name;
}

} // namespace hvdlk::posix
