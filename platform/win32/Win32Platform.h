#pragma once

// The Windows backend of the platform, on the wide-character Win32 API. Paths arrive as UTF-8 Windows
// path texts and are converted at the boundary; failures carry the system's own message text.

#include "platform/Platform.h"

#include <string>
#include <utility>

namespace hvdlk::win32 {

class Win32FileSystem : public FileSystem {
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

class Win32Processes : public Processes {
public:
    std::vector<ProcessInfo> list() const override;
    std::unique_ptr<HeldProcess> open(const ProcessInfo& process) override;
};

class Win32Services : public Services {
public:
    ServiceState state(const std::string& serviceName) const override;
    bool startedSinceParametersChanged(const std::string& serviceName) const override;
};

class Win32ChildPrograms : public ChildPrograms {
public:
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput) override;
};

class Win32SystemInfo : public SystemInfo {
public:
    std::uint64_t totalPhysicalMemory() const override;
    void sleep(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::string systemFolder() const override;
    std::string computerName() const override;
    std::string accountName() const override;
    bool runsAsAdministrator() const override;
};

// The tool's records in its own folder of the program data folder; the journal is locked with LockFileEx.
class Win32RecordStore : public RecordStore {
public:
    // base: the folder that holds the tool's own; empty for the system's program data (FOLDERID_ProgramData).
    explicit Win32RecordStore(std::string base = {}) : base_(std::move(base)) {}
    RecordsFolder checkedFolder() override;
    void withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) override;
    std::optional<std::string> readCopy(const std::string& path) override;
    void writeCopy(const std::string& path, std::string_view bytes) override;
    void removeFile(const std::string& path) override;

private:
    std::string base_;
};

// The Application log, under the event source "hvDlkConfigTool", whose messages are the running program's own
// message table (app/events.mc). A source not registered yet is registered by a run as administrator.
class Win32EventLog : public EventLog {
public:
    // system tells whether this program runs as administrator.
    explicit Win32EventLog(const SystemInfo& system) : system_(system) {}
    void report(EventKind kind, unsigned eventId, const std::string& text) override;

private:
    const SystemInfo& system_;
};

class Win32Executable : public Executable {
public:
    // dwmLibrary names the library that provides DwmSetWindowAttribute: a bare name is looked up in
    // the system folder only, a full path is loaded as it is.
    explicit Win32Executable(std::string dwmLibrary = "dwmapi.dll");
    ~Win32Executable() override;
    Win32Executable(const Win32Executable&) = delete;
    Win32Executable& operator=(const Win32Executable&) = delete;

    std::optional<FileVersion> fileVersion(const std::string& path) const override;
    void enableDarkTitleBar(std::uintptr_t nativeWindow) override;
    std::string ownFolder() const override;
    // Under Wine, which keeps no access lists, nobody.
    std::string othersWhoMayWrite(const std::string& folder) const override;

private:
    std::string dwmLibrary_;
    void* module_ = nullptr;
};

// The system's ANSI code page, or a given one.
class Win32CodePage : public CodePage {
public:
    // 0 is the ANSI code page of the system (CP_ACP).
    explicit Win32CodePage(unsigned codePage = 0) : codePage_(codePage) {}
    std::string toUtf8(std::string_view ansi) const override;
    std::string fromUtf8(std::string_view utf8) const override;

private:
    unsigned codePage_;
};

} // namespace hvdlk::win32
