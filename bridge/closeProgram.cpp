#include "bridge/closeProgram.h"

#include <algorithm>
#include <cctype>

namespace hvdlk::closeProgram {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

constexpr auto POLL = std::chrono::milliseconds(100);
constexpr int POLLS_BEFORE_FORCE = 50; // 5 seconds

} // namespace

std::optional<ProcessInfo> isProgramRunning(const Processes& processes, const std::string& program_name) {
    const std::string wanted = lowered(program_name);
    for (const ProcessInfo& process : processes.list())
        if (!process.name.empty() && lowered(process.name).find(wanted) != std::string::npos)
            return process;
    return std::nullopt;
}

void terminateProgram(Processes& processes, SystemInfo& system, const ProcessInfo& proc) {
    processes.requestEnd(proc.pid);
    for (int poll = 0; poll < POLLS_BEFORE_FORCE; ++poll) {
        if (processes.waitForEnd(proc.pid, std::chrono::milliseconds(0)))
            return;
        system.sleep(POLL);
    }
    if (!processes.waitForEnd(proc.pid, std::chrono::milliseconds(0)))
        processes.forceEnd(proc.pid);
}

} // namespace hvdlk::closeProgram
