/*
 * Answers questions about a service from files under one folder: a state file named after the
 * service, and a sibling with .parameters added to the name. Both queries go through the state
 * file first, so an unknown service fails with NotFound before any file times are compared. No
 * result is kept between calls.
 */
#include "platform/posix/PosixPlatform.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace hvdlk::posix {

namespace {

// Where the stand-in keeps a service's state (its file named after it) and its start parameters.
const std::string SERVICES = "C:\\Windows\\services\\";

} // namespace

ServiceState PosixServices::state(const std::string& serviceName) const {
    const std::string path = SERVICES + serviceName;
    std::string content;
    try {
        content = files_.readFile(path);
    } catch (const PlatformError& error) {
        if (error.kind() == PlatformError::Kind::NotFound)
            throw PlatformError("The specified service does not exist as an installed service: '" + serviceName + "'",
                                PlatformError::Kind::NotFound);
        throw;
    }
    // Only the first line counts: "running\r\n" gives "running", and with no line end the whole
    // content is taken. An empty file gives an empty line, which matches no state and ends in the
    // exception below.
    std::string line = content.substr(0, content.find_first_of("\r\n"));
    static const std::pair<const char*, ServiceState> states[] = {
        {"stopped", ServiceState::Stopped},
        {"start pending", ServiceState::StartPending},
        {"stop pending", ServiceState::StopPending},
        {"running", ServiceState::Running},
        {"continue pending", ServiceState::ContinuePending},
        {"pause pending", ServiceState::PausePending},
        {"paused", ServiceState::Paused},
    };
    // The match is exact, so a difference in case or a trailing space makes the state unknown.
    for (const auto& [text, state] : states)
        if (line == text)
            return state;
    throw PlatformError("Unknown state '" + line + "' of service '" + serviceName + "'");
}

// The last write of the state file stands for the moment of the start, so a rewrite of that file
// while the service runs counts as a new start.
bool PosixServices::startedSinceParametersChanged(const std::string& serviceName) const {
    if (state(serviceName) != ServiceState::Running)
        return false;
    const std::optional<std::string> stateFile = toHostPath(SERVICES + serviceName);
    const std::optional<std::string> parameters = toHostPath(SERVICES + serviceName + ".parameters");
    if (!stateFile || !parameters)
        throw PlatformError("The start of service '" + serviceName + "' cannot be told");
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(*parameters, error);
    // Without a parameters file there is no change to compare with. This must come before any use
    // of the time, which holds no real value after an error.
    if (error == std::errc::no_such_file_or_directory)
        return true;
    if (error)
        throw PlatformError(error.message() + ": '" + serviceName + ".parameters'");
    const auto started = std::filesystem::last_write_time(*stateFile, error);
    if (error)
        throw PlatformError(error.message() + ": '" + serviceName + "'");
    // A start and a change within the file system's resolution count as the start coming after.
    return started >= changed;
}

} // namespace hvdlk::posix
