#include "platform/posix/PosixPlatform.h"

#include <utility>

namespace hvdlk::posix {

ServiceState PosixServices::state(const std::string& serviceName) const {
    const std::string path = "C:\\Windows\\services\\" + serviceName;
    std::string content;
    try {
        content = files_.readFile(path);
    } catch (const PlatformError& error) {
        if (error.kind() == PlatformError::Kind::NotFound)
            throw PlatformError("The specified service does not exist as an installed service: '" + serviceName + "'",
                                PlatformError::Kind::NotFound);
        throw;
    }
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
    for (const auto& [text, state] : states)
        if (line == text)
            return state;
    throw PlatformError("Unknown state '" + line + "' of service '" + serviceName + "'");
}

} // namespace hvdlk::posix
