/*
 * Finds a process by part of its name and hands it over already held, so that terminateProgram
 * ends that very process, first by request and then by force.
 */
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

std::unique_ptr<HeldProcess> isProgramRunning(Processes& processes, const std::string& program_name) {
    // An empty program_name is found in any name, so the first named process that can be opened is
    // returned.
    const std::string wanted = lowered(program_name);
    for (const ProcessInfo& process : processes.list()) {
        if (process.name.empty() || lowered(process.name).find(wanted) == std::string::npos)
            continue;
        // One that ended since the listing is not running; a later one of the name may be.
        if (std::unique_ptr<HeldProcess> held = processes.open(process))
            return held;
    }
    return nullptr;
}

void terminateProgram(SystemInfo& system, HeldProcess& proc) {
    proc.requestEnd();
    for (int poll = 0; poll < POLLS_BEFORE_FORCE; ++poll) {
        if (proc.waitForEnd(std::chrono::milliseconds(0)))
            return;
        system.sleep(POLL);
    }
    // The loop sleeps after its last test, so the process may have ended since; force is used only
    // if it has not.
    if (!proc.waitForEnd(std::chrono::milliseconds(0)))
        proc.forceEnd();
}

} // namespace hvdlk::closeProgram
