#pragma once

// On Linux the executable carries its fixed file version in an ELF section of this name, laid out like
// the head of the Windows fixed-file-info block: signature, structure version, then the two version
// words, each a little-endian 32-bit number.

#include <cstdint>

namespace hvdlk::posix {

inline constexpr const char* VERSION_SECTION_NAME = ".hvdlk_version";
inline constexpr std::uint32_t VERSION_SIGNATURE = 0xFEEF04BD;

struct VersionSection {
    std::uint32_t signature;
    std::uint32_t structVersion;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
};

} // namespace hvdlk::posix
