// The start parameters read from nssm's output and their memory limit: what is decoded is trimmed UTF-8
// without NULs that survives nssm's own encoding unchanged; the limit is replaced exactly where the
// parameters hold one, and replacing it again changes nothing.

#include "common/Utf8.h"
#include "fuzz/FuzzSupport.h"
#include "memory/reduceMemUsageUtil.h"

#include <cstdint>
#include <regex>
#include <string>

namespace {

using hvdlk::fuzz::require;

// The text as nssm prints it: UTF-16 little-endian after a byte order mark.
std::string asNssmPrintsIt(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = hvdlk::utf8::decode(text, i, c);
        i += length;
        auto unit = [&](char32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> parameters = hvdlk::memory::decodeNssmOutput(bytes);
    if (!parameters)
        return 0;
    require(hvdlk::utf8::isValid(*parameters), "the parameters are UTF-8");
    require(parameters->find('\0') == std::string::npos, "the parameters hold no NUL");
    const std::string space = " \t\n\r\f\v";
    require(parameters->empty() || (space.find(parameters->front()) == std::string::npos &&
                                    space.find(parameters->back()) == std::string::npos),
            "the parameters are trimmed");
    require(hvdlk::memory::decodeNssmOutput(asNssmPrintsIt(*parameters)) == parameters,
            "the parameters read back the same from nssm's own form");

    const std::int64_t limit = 1500 + static_cast<std::int64_t>(size % 7) * 1024;
    const std::optional<std::string> changed = hvdlk::memory::replaceMemoryLimit(*parameters, limit);
    static const std::regex OPTION("-Xmx[0-9]+m");
    const bool hasOption = std::regex_search(*parameters, OPTION);
    require(changed.has_value() == hasOption, "the limit is replaced exactly when there is one");
    if (changed) {
        const std::string wanted = "-Xmx" + std::to_string(limit) + "m";
        require(*changed == std::regex_replace(*parameters, OPTION, wanted), "every limit and nothing else changes");
        require(hvdlk::memory::replaceMemoryLimit(*changed, limit) == changed,
                "replacing the limit again changes nothing");
    }
    return 0;
}
