#include "platform/posix/PosixPlatform.h"
#include "platform/posix/VersionSection.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace hvdlk::posix {

std::uint64_t PosixSystemInfo::totalPhysicalMemory() const {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        throw PlatformError("The size of the physical memory cannot be read");
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

void PosixSystemInfo::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {

template <typename T> bool readAt(const std::string& bytes, std::uint64_t offset, T& out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

// Finds the version section in a 64-bit little-endian ELF file.
std::optional<FileVersion> versionFromElf(const std::string& bytes) {
    Elf64_Ehdr header{};
    if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    Elf64_Shdr names{};
    if (!readAt(bytes, header.e_shoff + std::uint64_t(header.e_shstrndx) * sizeof(Elf64_Shdr), names))
        return std::nullopt;
    const std::string wanted = VERSION_SECTION_NAME;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!readAt(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), section))
            return std::nullopt;
        std::uint64_t nameAt = names.sh_offset + section.sh_name;
        if (nameAt >= bytes.size() || bytes.compare(nameAt, wanted.size() + 1, wanted.c_str(), wanted.size() + 1) != 0)
            continue;
        VersionSection version{};
        if (section.sh_type != SHT_PROGBITS || section.sh_size < sizeof version ||
            !readAt(bytes, section.sh_offset, version) || version.signature != VERSION_SIGNATURE)
            return std::nullopt;
        return FileVersion{version.fileVersionMS, version.fileVersionLS};
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> PosixExecutable::fileVersion(const std::string& path) const {
    auto host = toHostPath(path);
    if (!host)
        return std::nullopt;
    std::ifstream file(*host, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return versionFromElf(bytes);
}

void PosixExecutable::enableDarkTitleBar(std::uintptr_t) {
    throw PlatformError("The dark title bar is not available on this platform");
}

} // namespace hvdlk::posix
