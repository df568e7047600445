#include "platform/posix/PosixPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <thread>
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

// A process that has ended but not been reaped by its parent counts as ended.
bool hasEnded(std::uint64_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line))
        return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void signalProcess(std::uint64_t pid, int signal) {
    if (::kill(static_cast<pid_t>(pid), signal) != 0 && errno != ESRCH)
        throw PlatformError(std::string(std::strerror(errno)) + ": process " + std::to_string(pid),
                            errno == EPERM ? PlatformError::Kind::AccessDenied : PlatformError::Kind::Other);
}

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

void PosixProcesses::requestEnd(std::uint64_t pid) { signalProcess(pid, SIGTERM); }

bool PosixProcesses::waitForEnd(std::uint64_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (hasEnded(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void PosixProcesses::forceEnd(std::uint64_t pid) { signalProcess(pid, SIGKILL); }

} // namespace hvdlk::posix
