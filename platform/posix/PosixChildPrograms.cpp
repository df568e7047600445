/*
 * Runs a host executable to its end in one blocking pass: the path is mapped, the child spawned,
 * its output drained if captured, and its exit status collected. Without capture, the child writes
 * to this process's own standard output.
 */
#include "platform/posix/PosixPlatform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hvdlk::posix {

ChildResult PosixChildPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                    bool captureOutput) {
    auto host = toHostPath(program);
    if (!host)
        throw PlatformError("The system cannot find the file specified: '" + program + "'",
                            PlatformError::Kind::NotFound);

    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes as
    // descriptor 1 does not inherit the flag.
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw PlatformError(std::string(std::strerror(errno)) + ": pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);

    std::vector<std::string> argvText;
    argvText.push_back(*host);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    // These pointers reach into argvText, so it must be complete first: growing it could move the
    // strings.
    std::vector<char*> argv;
    for (auto& text : argvText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int error = ::posix_spawn(&pid, host->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, the read loop below would never see end of file.
    if (captureOutput)
        ::close(pipeFds[1]);
    if (error != 0) {
        if (captureOutput)
            ::close(pipeFds[0]);
        throw PlatformError(std::string(std::strerror(error)) + ": '" + program + "'",
                            error == ENOENT ? PlatformError::Kind::NotFound : PlatformError::Kind::Other);
    }

    ChildResult result;
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw PlatformError(std::string(std::strerror(errno)) + ": waiting for '" + program + "'");
    }
    // A child killed by signal 9 yields 137, as in a shell.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace hvdlk::posix
