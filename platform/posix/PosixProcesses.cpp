#include "platform/posix/PosixPlatform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvdlk::posix {

namespace {

std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> executableName(const std::string& pid) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return fileNameOf(path);
    }
    // Processes of other users do not show their executable; the kernel's short name stands in.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
        return name;
    return std::nullopt;
}

// The kernel's calls themselves: the C library's declarations of them are not usable from C++ everywhere.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

PlatformError processError(int error, pid_t pid) {
    return PlatformError(std::string(std::strerror(error)) + ": process " + std::to_string(pid),
                         error == EPERM ? PlatformError::Kind::AccessDenied : PlatformError::Kind::Other);
}

// A process held through a pidfd. The kernel ties the descriptor to the process itself, not to its number, so
// a signal sent through it never reaches a program that was given the number after this one ended.
class PidfdProcess : public HeldProcess {
public:
    PidfdProcess(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}
    ~PidfdProcess() override { ::close(pidfd_); }
    PidfdProcess(const PidfdProcess&) = delete;
    PidfdProcess& operator=(const PidfdProcess&) = delete;

    void requestEnd() override { send(SIGTERM); }

    // The descriptor becomes readable when the process has ended, whether or not its parent has reaped it.
    bool waitForEnd(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int timeout = static_cast<int>(
                std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
            pollfd watched{pidfd_, POLLIN, 0};
            const int ready = ::poll(&watched, 1, timeout);
            if (ready > 0)
                return true;
            if (ready == 0 && timeout < std::numeric_limits<int>::max())
                return false;
            if (ready < 0 && errno != EINTR)
                throw processError(errno, pid_);
        }
    }

    void forceEnd() override { send(SIGKILL); }

private:
    void send(int signal) {
        if (pidfdSendSignal(pidfd_, signal) != 0 && errno != ESRCH)
            throw processError(errno, pid_);
    }

    int pidfd_;
    pid_t pid_;
};

} // namespace

std::vector<ProcessInfo> PosixProcesses::list() const {
    std::vector<ProcessInfo> processes;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        throw PlatformError(std::string(std::strerror(errno)) + ": '/proc'");
    while (dirent* entry = ::readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto name = executableName(pid))
            processes.push_back({std::stoull(pid), *name});
    }
    ::closedir(proc);
    return processes;
}

std::unique_ptr<HeldProcess> PosixProcesses::open(const ProcessInfo& process) {
    const auto pid = static_cast<pid_t>(process.pid);
    if (pid <= 0 || static_cast<std::uint64_t>(pid) != process.pid)
        return nullptr;
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        if (errno == ESRCH)
            return nullptr;
        throw processError(errno, pid);
    }
    auto held = std::make_unique<PidfdProcess>(pidfd, pid);
    // The number may have passed to another program between the listing and the opening. What is held is the
    // listed program when the number still names it and the held process still runs after the name was read.
    if (executableName(std::to_string(pid)) != process.name)
        return nullptr;
    if (pidfdSendSignal(pidfd, 0) != 0 && errno == ESRCH)
        return nullptr;
    return held;
}

} // namespace hvdlk::posix
