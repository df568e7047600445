#include "platform/posix/PosixPlatform.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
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

std::string PosixRecordStore::folder() {
    const std::string host = hostPathOrThrow(RECORDS_FOLDER);
    // Made with no access for anyone but its owner; a folder that exists is used as it is, its mode included.
    if (::mkdir(host.c_str(), 0700) != 0 && errno != EEXIST)
        throw errnoError(errno, RECORDS_FOLDER);
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0)
        throw errnoError(errno, RECORDS_FOLDER);
    if (!S_ISDIR(status.st_mode))
        throw PlatformError(std::string(RECORDS_FOLDER) + " is not a folder");
    return RECORDS_FOLDER;
}

void PosixRecordStore::withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) {
    const std::string host = hostPathOrThrow(path);
    const Descriptor fd(::open(host.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw errnoError(errno, path);
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            throw errnoError(errno, path);
    PosixLockedJournal journal(fd.get(), path);
    step(journal); // closing the descriptor releases the lock, also when step throws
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
