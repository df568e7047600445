/*
 * Runs and times child programs for the benchmarks, and handles temporary folders and whole files.
 * A run builds the argument and environment arrays, spawns the program, drains its captured
 * output, and only then waits for its end and takes the time. Nothing is shared between calls.
 */
#include "bench/BenchSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hvdlk::bench {

TempFolder::TempFolder(const std::string& prefix) {
    // mkdtemp writes the chosen name over the six X's in place, so the pattern must be writable
    // and holds the final path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With the error_code, remove_all does not throw on a file system error, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ChildRun runChild(const std::vector<std::string>& arguments, bool captureOutput,
                  const std::vector<std::string>& extraEnvironment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view own(*entry);
        const std::string_view name = own.substr(0, own.find('='));
        bool replaced = false;
        // The whole name must match: "PATH=/x" drops an inherited "PATH=/bin", while "PATHEXT=1"
        // leaves it, having "E" where "=" must stand.
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || (extra.size() > name.size() && extra.compare(0, name.size(), name) == 0 &&
                                    extra[name.size()] == '=');
        if (!replaced)
            envp.push_back(*entry);
    }
    for (const std::string& entry : extraEnvironment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    // Both ends close on exec in the child; the copy that dup2 makes on descriptor 1 does not
    // carry the flag and stays open.
    if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);

    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held the write end, the read loop would never see the end of the
    // output.
    if (captureOutput)
        ::close(pipeEnds[1]);
    if (started != 0) {
        if (captureOutput)
            ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(started));
    }
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // waitpid would then never return.
    if (captureOutput) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(pipeEnds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed (wait status " + std::to_string(status) + ")");
    return run;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Stream errors stick, so this one check also covers a failed open or write.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace hvdlk::bench
