/*
 * Reads facts about the host and about executables: memory, host name, the version inside an ELF
 * file, the tool's own folder and who else may write to a folder. For the version, fileVersion
 * opens a FileReader, which owns the descriptor, and versionFromElf walks the section table
 * through it. Some failures come back as an empty string or nullopt and others as exceptions, so
 * callers have to check which applies.
 */
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/VersionSection.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace hvdlk::posix {

std::uint64_t PosixSystemInfo::totalPhysicalMemory() const {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which the casts below would turn into a huge size. Widening
    // each factor before multiplying keeps the product in 64 bits even where long has 32: 1048576
    // pages of 4096 bytes are 4 GiB.
    if (pages <= 0 || pageSize <= 0)
        throw PlatformError("The size of the physical memory cannot be read");
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Windows gives its NetBIOS name in capitals, at most 15 characters; the stand-in gives the host's name as it is.
std::string PosixSystemInfo::computerName() const {
    // The zeroed buffer and the byte held back keep the name terminated even when gethostname cuts
    // it short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

void PosixSystemInfo::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

namespace {

// Reads pieces of a file where they lie; the version takes a few hundred bytes of a file of megabytes, read
// at every start of the tool.
class FileReader {
public:
    // A failed open does not throw; it leaves a negative descriptor, which isOpen reports and the
    // destructor skips.
    explicit FileReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileReader() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // False when the file ends before the piece does.
    bool readAt(std::uint64_t offset, void* out, std::size_t size) const {
        auto* to = static_cast<char*>(out);
        while (size > 0) {
            // Offsets come from the file's own headers and may be any 64-bit number; one beyond
            // off_t would turn negative in the cast. The test is repeated because the offset grows
            // after a short read.
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return false;
            const ssize_t n = ::pread(fd_, to, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            to += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // T is filled with raw bytes, so it must be a plain structure laid out as in the file.
    template <typename T> bool readAt(std::uint64_t offset, T& out) const { return readAt(offset, &out, sizeof(T)); }

private:
    int fd_;
};

// Finds the version section in a 64-bit little-endian ELF file.
std::optional<FileVersion> versionFromElf(const FileReader& file) {
    Elf64_Ehdr header{};
    // The entry size must equal Elf64_Shdr because the table is stepped through by that size
    // below.
    if (!file.readAt(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    // The header of the section that holds all section names; sh_name of each section is an offset
    // into it.
    Elf64_Shdr names{};
    if (!file.readAt(header.e_shoff + std::uint64_t(header.e_shstrndx) * sizeof(Elf64_Shdr), names))
        return std::nullopt;
    // Comparing the NUL as well makes the match whole: the name has 14 characters, so
    // ".hvdlk_version2" differs at the fifteenth byte.
    constexpr std::size_t wantedSize = std::char_traits<char>::length(VERSION_SECTION_NAME) + 1; // with its NUL
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!file.readAt(header.e_shoff + i * sizeof(Elf64_Shdr), section))
            return std::nullopt;
        char name[wantedSize] = {};
        // A failed read only skips this section, since a shorter name at the very end of the file
        // may have fewer than 15 bytes after its start.
        if (!file.readAt(names.sh_offset + section.sh_name, name, wantedSize) ||
            std::memcmp(name, VERSION_SECTION_NAME, wantedSize) != 0)
            continue;
        VersionSection version{};
        // Once the name matches, the search ends either way. A section of another type, one that
        // is too short or one with a wrong signature gives no version; a longer one is accepted
        // and only its head is read.
        if (section.sh_type != SHT_PROGBITS || section.sh_size < sizeof version ||
            !file.readAt(section.sh_offset, version) || version.signature != VERSION_SIGNATURE)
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
    const FileReader file(*host);
    if (!file.isOpen())
        return std::nullopt;
    return versionFromElf(file);
}

void PosixExecutable::enableDarkTitleBar(std::uintptr_t) {
    throw PlatformError("The dark title bar is not available on this platform");
}

std::string PosixExecutable::ownFolder() const {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    // readlink does not terminate the path, so the length it returned sets the end.
    const std::string file(path, static_cast<std::size_t>(length));
    const std::size_t slash = file.rfind('/');
    // For "/tool" the slash is at 0 and the part before it would be empty, so the root is returned
    // instead.
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string PosixExecutable::othersWhoMayWrite(const std::string& folder) const {
    // A path with no host form is used as it stands.
    const std::string host = toHostPath(folder).value_or(folder);
    struct stat status {};
    if (::stat(host.c_str(), &status) != 0)
        throw errnoError(errno, folder);
    std::string who;
    // Root and the tool's own user are not reported. A folder of root's with mode 0775 gives "its
    // group", one with 0777 gives "its group, every user", and one with 0755 gives an empty
    // string.
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        const struct passwd* user = ::getpwuid(status.st_uid);
        who = "its owner, user " + std::to_string(status.st_uid) +
              (user ? " (" + std::string(user->pw_name) + ")" : std::string());
    }
    if ((status.st_mode & S_IWGRP) != 0)
        who += (who.empty() ? "" : ", ") + std::string("its group");
    if ((status.st_mode & S_IWOTH) != 0)
        who += (who.empty() ? "" : ", ") + std::string("every user");
    return who;
}

} // namespace hvdlk::posix
