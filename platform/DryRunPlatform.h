#pragma once

// A machine seen through a dry run: everything is read from the real machine, but what would change it is
// recorded instead of done. A replaced file keeps its old bytes (later reads give the recorded ones), a child
// program that would change the machine is not started, and a process asked to end stays running but is no
// longer listed.

#include "platform/Platform.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hvdlk {

class RecordingFileSystem : public FileSystem {
public:
    struct Change {
        std::string path;
        std::string before; // empty for a file that did not exist
        std::string after;
    };

    explicit RecordingFileSystem(FileSystem& machine) : machine_(machine) {}

    bool drivePresent(char letter) const override { return machine_.drivePresent(letter); }
    bool exists(const std::string& path) const override { return recorded(path) || machine_.exists(path); }
    bool isFile(const std::string& path) const override { return recorded(path) || machine_.isFile(path); }
    bool isFolder(const std::string& path) const override { return machine_.isFolder(path); }
    std::vector<std::string> listFolder(const std::string& path) const override { return machine_.listFolder(path); }
    void walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const override {
        machine_.walk(root, visit);
    }
    std::string readFile(const std::string& path) const override;
    std::unique_ptr<FileReplacement> beginReplacement(const std::string& path) override;

    // Each file that would have been replaced, in the order first replaced, with its last recorded bytes.
    const std::vector<Change>& changes() const { return changes_; }

private:
    bool recorded(const std::string& path) const;
    void record(const std::string& path, std::string bytes);

    FileSystem& machine_;
    std::vector<Change> changes_;
};

class GuardedChildPrograms : public ChildPrograms {
public:
    // Whether a run leaves the machine as it is (and so is really started).
    using ReadOnly = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
    struct HeldRun {
        std::string program;
        std::vector<std::string> arguments;
    };

    GuardedChildPrograms(ChildPrograms& machine, ReadOnly readOnly)
        : machine_(machine), readOnly_(std::move(readOnly)) {}

    // A run that is not read-only is recorded and reported as having ended with status 0 and no output.
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput) override;

    const std::vector<HeldRun>& held() const { return held_; }

private:
    ChildPrograms& machine_;
    ReadOnly readOnly_;
    std::vector<HeldRun> held_;
};

class SparingProcesses : public Processes {
public:
    explicit SparingProcesses(Processes& machine) : machine_(machine) {}

    // The machine's processes, less those asked to end here.
    std::vector<ProcessInfo> list() const override;
    std::unique_ptr<HeldProcess> open(const ProcessInfo& process) override;

private:
    Processes& machine_;
    std::set<std::uint64_t> ended_;
};

// The three wrappers over a machine, and the Platform made of them and the machine's other facilities.
class DryRunPlatform {
public:
    DryRunPlatform(Platform& machine, GuardedChildPrograms::ReadOnly readOnly);

    Platform& platform() { return platform_; }
    const RecordingFileSystem& files() const { return files_; }
    const GuardedChildPrograms& programs() const { return programs_; }

private:
    RecordingFileSystem files_;
    GuardedChildPrograms programs_;
    SparingProcesses processes_;
    Platform platform_;
};

} // namespace hvdlk
