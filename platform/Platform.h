#pragma once

// The seam between the tool and the operating system. Every path here is a Windows path text
// ("C:\Program Files\...") in UTF-8. Two backends implement it: win32/ (the real thing) and posix/
// (a stand-in that plays a Windows machine inside a host folder, for running and testing on Linux).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk {

// A failure reported by the operating system, carrying its own text.
class PlatformError : public std::runtime_error {
public:
    // Unsafe: a place the tool would trust (its records) that someone else could have written.
    enum class Kind { NotFound, AccessDenied, Unsafe, Other };

    explicit PlatformError(const std::string& message, Kind kind = Kind::Other)
        : std::runtime_error(message), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// One folder visited by FileSystem::walk: its path and the names of its direct entries.
struct FolderEntries {
    std::string path;
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

// A file's new content in the making (FileSystem::beginReplacement). The bytes go to a temporary file beside
// it; commit() swaps that in, and a replacement ended without commit() takes the temporary file away again,
// leaving the old file whole.
class FileReplacement {
public:
    virtual ~FileReplacement() = default;
    // Throws PlatformError.
    virtual void write(std::string_view bytes) = 0;
    // Throws PlatformError; the old file is then whole. Nothing may be written after it.
    virtual void commit() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True when drive "{letter}:" is present and ready; letter is 'A' to 'Z'.
    virtual bool drivePresent(char letter) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    virtual bool isFile(const std::string& path) const = 0;
    virtual bool isFolder(const std::string& path) const = 0;

    // Names of a folder's entries in the platform's order. Throws PlatformError when the folder
    // cannot be listed (missing, a file, access refused).
    virtual std::vector<std::string> listFolder(const std::string& path) const = 0;

    // Top-down, depth-first walk from root: the root itself, then each subfolder's whole tree in
    // listing order. Folders that cannot be listed are passed over; symbolic links (and junctions)
    // to folders are listed but not entered. The walk stops when visit returns false.
    virtual void walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const = 0;

    // The whole content as bytes. Throws PlatformError (Kind::NotFound for a missing file).
    virtual std::string readFile(const std::string& path) const = 0;

    // The one way to replace a file: its new content goes, in pieces, to a temporary file beside path, which
    // commit() swaps in only when complete, so that a failure leaves the old file whole. Throws PlatformError.
    virtual std::unique_ptr<FileReplacement> beginReplacement(const std::string& path) = 0;

    // beginReplacement with the whole content in one piece.
    void replaceFile(const std::string& path, std::string_view bytes) {
        const std::unique_ptr<FileReplacement> replacement = beginReplacement(path);
        replacement->write(bytes);
        replacement->commit();
    }
};

struct ProcessInfo {
    std::uint64_t pid = 0;
    std::string name; // file name of the executable, e.g. "VmsAdminPanel.exe"
};

// One running process, held from the moment it was opened. Whatever happens to it, these operations reach
// that process and no other: not a program that was later given the same number.
class HeldProcess {
public:
    virtual ~HeldProcess() = default;

    // Asks the process to end on its own (WM_CLOSE on Windows, SIGTERM here). One that has ended gets nothing.
    // Throws PlatformError when the request is refused.
    virtual void requestEnd() = 0;
    // True when the process has ended within the limit.
    virtual bool waitForEnd(std::chrono::milliseconds limit) = 0;
    // Ends the process; one that has ended already is no failure. Throws PlatformError when refused.
    virtual void forceEnd() = 0;
};

class Processes {
public:
    virtual ~Processes() = default;

    virtual std::vector<ProcessInfo> list() const = 0;
    // Holds a listed process; nothing when it has ended since it was listed (its number may then name another
    // program). Throws PlatformError when it runs but may not be held.
    virtual std::unique_ptr<HeldProcess> open(const ProcessInfo& process) = 0;
};

enum class ServiceState { Stopped, StartPending, StopPending, Running, ContinuePending, PausePending, Paused };

class Services {
public:
    virtual ~Services() = default;
    // Throws PlatformError for an unknown service or one that may not be queried.
    virtual ServiceState state(const std::string& serviceName) const = 0;
    // Whether the service runs with its start parameters as they are now: it is running, and it was started after
    // its parameters (the service's "Parameters" key, where its wrapper nssm keeps them) were last written. False
    // when it is not running. Throws PlatformError when that cannot be told.
    virtual bool startedSinceParametersChanged(const std::string& serviceName) const = 0;
};

struct ChildResult {
    int exitStatus = 0;
    std::string output; // standard output when captured, else empty
};

class ChildPrograms {
public:
    virtual ~ChildPrograms() = default;
    // Starts program by its full path with the argument list, no shell, window hidden, standard
    // input closed, standard error discarded; waits for it to end. Throws PlatformError when it
    // cannot be started.
    virtual ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                            bool captureOutput) = 0;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual std::uint64_t totalPhysicalMemory() const = 0;
    // Every wait of the tool goes through here so that tests never wait on a real clock.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // A clock that only goes forward, for telling how long something has taken; tests set it instead.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // The folder of the system's own programs (fsutil among them): where Windows keeps it unless it was
    // installed elsewhere, which the Windows backend asks the system about.
    virtual std::string systemFolder() const { return "C:\\Windows\\System32"; }
    // The computer's name as its administrators know it (Windows' NetBIOS name, as in COMPUTERNAME); empty when it
    // cannot be told.
    virtual std::string computerName() const { return {}; }
    // The account this program runs as, "DOMAIN\user" as Windows names it (the computer's name for a local
    // account); empty when it cannot be told.
    virtual std::string accountName() const { return {}; }
    // Whether this program runs with administrator rights (on Windows: an elevated token that holds the
    // Administrators group). The stand-in plays an administrator's machine, as Wine does.
    virtual bool runsAsAdministrator() const { return true; }
};

// The two 32-bit words of an executable's fixed file version.
struct FileVersion {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
};

class Executable {
public:
    virtual ~Executable() = default;
    // The fixed file version of the executable file at path, or nothing when it has none.
    virtual std::optional<FileVersion> fileVersion(const std::string& path) const = 0;
    // Asks for a dark title bar on a native top-level window. Throws PlatformError on failure.
    virtual void enableDarkTitleBar(std::uintptr_t nativeWindow) = 0;
    // The folder of this program's own file (on the stand-in a host path); empty when it cannot be told.
    virtual std::string ownFolder() const { return {}; }
    // Who besides Administrators, SYSTEM and TrustedInstaller (the stand-in: root and the tool's own user) may
    // write, create or delete in `folder`, in words; empty when nobody else may. A program that runs as
    // administrator loads its libraries and plugins from its folder: whoever may put a file there may run code as
    // administrator. Throws PlatformError when it cannot be told.
    virtual std::string othersWhoMayWrite(const std::string& /*folder*/) const { return {}; }
};

// The 8-bit ANSI code page of the system (windows-1252 in the stand-in).
class CodePage {
public:
    virtual ~CodePage() = default;
    // Throws PlatformError for a byte the code page does not define.
    virtual std::string toUtf8(std::string_view ansi) const = 0;
    // Throws PlatformError for a character without an exact form in the code page.
    virtual std::string fromUtf8(std::string_view utf8) const = 0;
};

// The journal file of RecordStore::withJournal, held under its lock.
class LockedJournal {
public:
    virtual ~LockedJournal() = default;
    // The journal's whole content as it stands; empty when it does not exist yet. Throws PlatformError.
    virtual std::string read() = 0;
    // Appends the bytes at its end, on the disk before it returns. Throws PlatformError.
    virtual void append(std::string_view bytes) = 0;
};

// What RecordStore::checkedFolder found.
struct RecordsFolder {
    std::string path;
    // Set when the folder was found made or opened up by someone else but empty, and was taken back: what it was,
    // for the run to tell.
    std::string takenBack;
};

// The tool's own records on this computer: a folder of its own that only administrators may read (the copies kept
// there hold passwords), with a journal that runs, in this process or another, append to one at a time. Nothing in
// it is trusted unless nobody but administrators could have written it: the folder is checked at every use, and its
// files are opened without following links.
class RecordStore {
public:
    virtual ~RecordStore() = default;
    // The folder, "{program data}\hvDlkConfigTool" (C:\ProgramData\hvDlkConfigTool unless Windows keeps program
    // data elsewhere), made when missing with access for Administrators and SYSTEM only, inheriting nothing. One that
    // exists is checked before anything is read from it or written to it: not a link, owned by Administrators or
    // SYSTEM (the stand-in: the tool's own user), nobody else given access. One that fails the check is taken back
    // when it is empty and this program runs as administrator; otherwise a PlatformError of Kind::Unsafe names its
    // owner and who else has access. Throws PlatformError when it can be neither found nor made.
    virtual RecordsFolder checkedFolder() = 0;
    std::string folder() { return checkedFolder().path; }
    // Runs `step` with the journal file at `path` locked against every other holder, waiting while another run
    // holds it; the file is made when missing. Throws PlatformError when it cannot be opened or locked, and of
    // Kind::Unsafe when it is a link or has another name (a hard link).
    virtual void withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) = 0;
    // The bytes of the file at `path` of the folder, read without following a link; nothing when it does not exist.
    // Throws PlatformError, of Kind::Unsafe for a link or a file with another name.
    virtual std::optional<std::string> readCopy(const std::string& path) = 0;
    // Gives the file at `path` of the folder these bytes: written beside it and swapped in, so that it is made with
    // the folder's own access and whatever stood at its name (a link included) is replaced, not written through.
    // Throws PlatformError.
    virtual void writeCopy(const std::string& path, std::string_view bytes) = 0;
    // Deletes a file of the folder; one that is gone already is no failure. Throws PlatformError.
    virtual void removeFile(const std::string& path) = 0;
};

enum class EventKind { Information, Warning };

// The system's log of events: Windows' Application log, under the tool's own source.
class EventLog {
public:
    virtual ~EventLog() = default;
    // Writes one event with its id and text. Throws PlatformError when it cannot be written.
    virtual void report(EventKind kind, unsigned eventId, const std::string& text) = 0;
};

// The facilities a command works with. The objects are owned elsewhere (see makeNativePlatform, or a
// test's fakes) and outlive the Platform.
struct Platform {
    FileSystem& files;
    Processes& processes;
    Services& services;
    ChildPrograms& programs;
    SystemInfo& system;
    Executable& executable;
    CodePage& text;
    // Where the front ends record the changes of a run, and report it. None on a machine that only records what
    // it would change (a dry run) or in tests that do not look at the records.
    RecordStore* records = nullptr;
    EventLog* events = nullptr;

    // The same machine with one facility swapped: a decorator of it, or a test's own.
    Platform with(FileSystem& other) const {
        return {other, processes, services, programs, system, executable, text, records, events};
    }
    Platform with(Processes& other) const {
        return {files, other, services, programs, system, executable, text, records, events};
    }
    Platform with(ChildPrograms& other) const {
        return {files, processes, services, other, system, executable, text, records, events};
    }
    Platform with(Executable& other) const {
        return {files, processes, services, programs, system, other, text, records, events};
    }
    Platform with(RecordStore* other) const {
        return {files, processes, services, programs, system, executable, text, other, events};
    }
};

// Options the tool adds to its command line for Qt's platform plugin. A free function: they are needed before
// QApplication, and so before NativePlatform, exists.
std::vector<std::string> qtPlatformArguments();

// Keeps the libraries this process loads from now on to its own folder and the system's: never the current folder
// or PATH, where others may put a library of the same name. Called first in main.
void restrictLibrarySearch();

// The backend of the machine the tool was built for, owning its facilities.
class NativePlatform {
public:
    NativePlatform();
    ~NativePlatform();
    NativePlatform(const NativePlatform&) = delete;
    NativePlatform& operator=(const NativePlatform&) = delete;

    Platform& platform() { return *platform_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Platform> platform_;
};

} // namespace hvdlk
