#include "common/VersionText.h"

#include <exception>
#include <optional>

namespace hvdlk {

std::string fileVersionText(const Executable& executable, const std::string& path) {
    std::optional<FileVersion> version;
    try {
        version = executable.fileVersion(path);
    } catch (const std::exception&) {
        // Any failure to read the version resource just means it is unknown.
    }
    if (!version)
        return "Unknown";
    return std::to_string(version->ms >> 16) + "." + std::to_string(version->ms & 65535) + "." +
           std::to_string(version->ls >> 16) + "." + std::to_string(version->ls & 65535);
}

} // namespace hvdlk
