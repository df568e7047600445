#pragma once

// The Linux stand-in of the platform. Its rules are a fixed contract that tests, the demo and outside
// checks rely on:
//  - HVDLK_SYSTEM_ROOT names a host folder that plays the machine's disks. Drive "X:" is present when
//    $HVDLK_SYSTEM_ROOT/X exists; "X:\a\b" is $HVDLK_SYSTEM_ROOT/X/a/b. Unset: no drive is present.
//    A path without a drive letter is a host path, in which "\" also separates.
//  - Service N exists when the file C:\Windows\services\N exists; its first line is its state, and the time it
//    was last written is when the service last started. Its start parameters (the registry's Parameters key on
//    Windows) are the file C:\Windows\services\N.parameters; the time it was last written is when they last
//    changed (none: never since the service started).
//  - Child programs are host executables at the mapped path.
//  - Processes are the host's own, named by the file name of their executable.
//  - Physical memory is the host's; the ANSI code page is windows-1252.
//  - The file version is read from an ELF section of the executable (see VersionSection.h).
//  - The dark title bar is not available.
//  - The tool's records are in C:\ProgramData\hvDlkConfigTool, made with mode 0700; one that exists is used only
//    when it is no symbolic link, is owned by the tool's own user and gives its group and others no access (taken
//    back with fchown and fchmod when it is empty). Its journal is locked with flock(2); the journal and the kept
//    copies are opened without following links and refused with more than one name. The account is
//    "{host name}\{user}".
//  - The program's folder is unsafe when someone other than root or the tool's own user owns it, or its group or
//    others may write in it.
//  - Events go to C:\Windows\eventlog\Application.log, a line each: the UTC time, "hvDlkConfigTool", the kind
//    ("Information" or "Warning"), the event id and the text (line ends and backslashes escaped), between tabs.

#include "platform/Platform.h"

#include <optional>
#include <string>

namespace hvdlk::posix {

// The host path for a Windows path text, or nothing when its drive is not mapped.
std::optional<std::string> toHostPath(const std::string& windowsPath);
// The same, or a NotFound PlatformError when its drive is not mapped.
std::string hostPathOrThrow(const std::string& path);
// The system's failure `error` (an errno value) for `path`, with its kind.
PlatformError errnoError(int error, const std::string& path);

class PosixFileSystem : public FileSystem {
public:
    bool drivePresent(char letter) const override;
    bool exists(const std::string& path) const override;
    bool isFile(const std::string& path) const override;
    bool isFolder(const std::string& path) const override;
    std::vector<std::string> listFolder(const std::string& path) const override;
    void walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const override;
    std::string readFile(const std::string& path) const override;
    std::unique_ptr<FileReplacement> beginReplacement(const std::string& path) override;
};

class PosixProcesses : public Processes {
public:
    std::vector<ProcessInfo> list() const override;
    std::unique_ptr<HeldProcess> open(const ProcessInfo& process) override;
};

class PosixServices : public Services {
public:
    explicit PosixServices(const FileSystem& files) : files_(files) {}
    ServiceState state(const std::string& serviceName) const override;
    bool startedSinceParametersChanged(const std::string& serviceName) const override;

private:
    const FileSystem& files_;
};

class PosixChildPrograms : public ChildPrograms {
public:
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput) override;
};

class PosixSystemInfo : public SystemInfo {
public:
    std::uint64_t totalPhysicalMemory() const override;
    void sleep(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::string computerName() const override;
    std::string accountName() const override;
};

class PosixRecordStore : public RecordStore {
public:
    RecordsFolder checkedFolder() override;
    void withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) override;
    std::optional<std::string> readCopy(const std::string& path) override;
    void writeCopy(const std::string& path, std::string_view bytes) override;
    void removeFile(const std::string& path) override;
};

class PosixEventLog : public EventLog {
public:
    void report(EventKind kind, unsigned eventId, const std::string& text) override;
};

class PosixExecutable : public Executable {
public:
    std::optional<FileVersion> fileVersion(const std::string& path) const override;
    void enableDarkTitleBar(std::uintptr_t nativeWindow) override;
    std::string ownFolder() const override;
    std::string othersWhoMayWrite(const std::string& folder) const override;
};

class Windows1252 : public CodePage {
public:
    std::string toUtf8(std::string_view ansi) const override;
    std::string fromUtf8(std::string_view utf8) const override;
};

} // namespace hvdlk::posix
