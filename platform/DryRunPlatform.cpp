/*
 * Holds back the changes of a dry run and remembers them, so that later reads answer as if they
 * had been made. A replacement collects its bytes and, on commit, enters them in the changes that
 * readFile consults before the machine. Runs that are not read-only end in a held list, and the
 * pids of processes asked to end are left out by list and open. The wrappers keep references to
 * the machine's facilities, which must outlive them.
 */
#include "platform/DryRunPlatform.h"

#include <algorithm>

namespace hvdlk {

namespace {

class RecordedReplacement : public FileReplacement {
public:
    explicit RecordedReplacement(std::function<void(std::string)> commit) : commit_(std::move(commit)) {}
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    // The bytes are moved out, so a replacement is good for one commit; one dropped before it
    // records nothing.
    void commit() override { commit_(std::move(bytes_)); }

private:
    std::function<void(std::string)> commit_;
    std::string bytes_;
};

// Asked to end, it is only marked so; the process itself goes on.
class SparedProcess : public HeldProcess {
public:
    explicit SparedProcess(std::function<void()> markEnded) : markEnded_(std::move(markEnded)) {}
    void requestEnd() override { markEnded_(); }
    // Reports the end at once, since no real process is going to end.
    bool waitForEnd(std::chrono::milliseconds) override { return true; }
    void forceEnd() override { markEnded_(); }

private:
    std::function<void()> markEnded_;
};

} // namespace

bool RecordingFileSystem::recorded(const std::string& path) const {
    return std::any_of(changes_.begin(), changes_.end(), [&](const Change& change) { return change.path == path; });
}

std::string RecordingFileSystem::readFile(const std::string& path) const {
    // record keeps one entry for a path, so the first match holds its latest bytes.
    for (const Change& change : changes_)
        if (change.path == path)
            return change.after;
    return machine_.readFile(path);
}

std::unique_ptr<FileReplacement> RecordingFileSystem::beginReplacement(const std::string& path) {
    // The callback holds this, so the replacement must not outlive the file system.
    return std::make_unique<RecordedReplacement>([this, path](std::string bytes) { record(path, std::move(bytes)); });
}

void RecordingFileSystem::record(const std::string& path, std::string bytes) {
    // A path replaced again keeps its first before: A to B, then B to C, leaves one change from A
    // to C.
    for (Change& change : changes_) {
        if (change.path == path) {
            change.after = std::move(bytes);
            return;
        }
    }
    std::string before;
    if (machine_.isFile(path))
        before = machine_.readFile(path);
    changes_.push_back(Change{path, std::move(before), std::move(bytes)});
}

ChildResult GuardedChildPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                      bool captureOutput) {
    if (readOnly_(program, arguments))
        return machine_.run(program, arguments, captureOutput);
    held_.push_back(HeldRun{program, arguments});
    return ChildResult{};
}

std::vector<ProcessInfo> SparingProcesses::list() const {
    std::vector<ProcessInfo> running = machine_.list();
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&](const ProcessInfo& process) { return ended_.count(process.pid) != 0; }),
                  running.end());
    return running;
}

std::unique_ptr<HeldProcess> SparingProcesses::open(const ProcessInfo& process) {
    // The machine's process is opened only to learn whether it can be; that handle is dropped at
    // once.
    if (ended_.count(process.pid) != 0 || !machine_.open(process))
        return nullptr;
    // Copied, as the callback may run after the caller's ProcessInfo is gone.
    const std::uint64_t pid = process.pid;
    return std::make_unique<SparedProcess>([this, pid] { ended_.insert(pid); });
}

DryRunPlatform::DryRunPlatform(Platform& machine, GuardedChildPrograms::ReadOnly readOnly)
    : files_(machine.files), programs_(machine.programs, std::move(readOnly)), processes_(machine.processes),
      // The journal is read (what a restore would put back), never written: a dry run is not recorded.
      platform_{files_,       processes_,      machine.services, programs_, machine.system, machine.executable,
                machine.text, machine.records, nullptr} {}

} // namespace hvdlk
