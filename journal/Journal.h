#pragma once

// The journal of the changes the tool makes on this computer and its recorder, kept in the tool's own folder
// (RecordStore): one JSON object per line (docs/journal.schema.json), appended under the journal's lock so that
// runs in several processes never interleave. A run is recorded from its first change on: each change is written
// before it is made and again once it was, so that a run cut short shows as interrupted with what it had begun.
// The bytes a run replaces (and those it writes) are kept in the folder by their SHA-256, so that the run can be
// shown and taken back.

#include "common/ChangeJournal.h"
#include "platform/Platform.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hvdlk::journal {

using Json = nlohmann::ordered_json;

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr const char* JOURNAL_FILE = "journal.jsonl";
// The kept copies of the last this many recorded runs stay, and always the newest copy of each file.
inline constexpr std::size_t RUNS_WHOSE_COPIES_STAY = 50;
// The Application log's event ids.
inline constexpr unsigned EVENT_CHANGED = 1000;
inline constexpr unsigned EVENT_FAILED_AFTER_CHANGES = 1001;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A file of the records' folder: the journal, a kept copy.
std::string inFolder(const std::string& folder, const std::string& name);
// "2026-12-18T01:44:52.123Z"
std::string utcText(std::chrono::system_clock::time_point time);
// A kept copy's name: exactly 64 lower-case hex digits (the SHA-256 of its bytes), then ".kept". A record naming
// anything else (a path, "..\\") names no copy.
bool isKeptCopyName(const std::string& name);
// The bytes of the kept copy `name` of the records' folder, read without following links; nothing when the name is
// not a copy's, the copy is gone, or its bytes do not hash to its name (changed, or planted). Throws PlatformError
// when it cannot be read.
std::optional<std::string> keptBytes(RecordStore& records, const std::string& folder, const std::string& name);

// What a run is, known as it starts.
struct RunStart {
    std::string frontEnd; // "console" or "window"
    std::string command;  // the console's verb
    std::string toolVersion;
    // The recorder the run talks to; never its password.
    struct Recorder {
        std::string address;
        std::string port;
        std::string administrator;
    };
    std::optional<Recorder> recorder;
    // For a restore: the run it takes back.
    std::optional<std::string> restores;
};

// What a run ended by its time limit says of its end.
inline constexpr const char* TIMEOUT_FAILURE = "TIMEOUT";

// How a run ended: the console's exit code, or the window's success or failure; `failure` says why a run was cut
// short (TIMEOUT_FAILURE), empty otherwise.
struct RunEnd {
    RunEnd(std::optional<int> exitCode, bool succeeded, std::string failure = {})
        : exitCode(exitCode), succeeded(succeeded), failure(std::move(failure)) {}

    std::optional<int> exitCode;
    bool succeeded = false;
    std::string failure;
};

// One run's record. Nothing is written until the first change; from then on everything until end(). The run's thread
// records its changes; another thread (a time limit's give-up) may end the record while the run is still busy.
class RunJournal : public ChangeJournal {
public:
    // `machine` gives the records, the events (optional), the files the copies are kept in and read from, and who
    // and where the run is. Without records the run has its id and start, and records nothing: no change may then be
    // told to it.
    RunJournal(Platform& machine, RunStart start, Clock clock = std::chrono::system_clock::now);
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Known from the start, whether or not the run is recorded: sortable by time, unique.
    const std::string& id() const { return id_; }
    std::chrono::system_clock::time_point startTime() const { return startTime_; }
    // The run changed (or began to change) something and is in the journal.
    bool recorded() const { return recorded_; }
    // What the records' folder check said when it took the folder back, for the front end to tell.
    const std::vector<std::string>& takenBack() const { return takenBack_; }

    void fileReplacing(const std::string& path, const std::optional<std::string>& before,
                       const std::string& after) override;
    void fileReplaced(const std::string& path, bool done) override;
    void requestSending(const RecorderRequest& request) override;
    void requestAnswered(const RecorderRequest& request, int status, const std::string& failure) override;
    void parametersSetting(const std::string& service, const std::string& program, const std::string& before,
                           const std::string& after) override;
    void parametersSet(const std::string& service, bool done) override;
    void serviceRestarting(const std::string& service) override;
    void serviceRestarted(const std::string& service, bool done) override;

    // Ends a recorded run: its end in the journal, the kept copies no record needs any more removed (recorded
    // too), and one event in the system's log. Gives what could not be done, for the front end to tell; a run
    // that was not recorded gives nothing and writes nothing. Ending twice does nothing more.
    std::vector<std::string> end(const RunEnd& how);
    // The same from another thread than the run's, which may be recording a change: waits for that record at most
    // `wait`, and says so when it could not end the record then. Any change the run tells after it is refused.
    std::vector<std::string> endWithin(const RunEnd& how, std::chrono::milliseconds wait);

private:
    // Appends one record under the journal's lock, the run's start first; `underLock` runs there before it (the
    // copies are kept in the same step, so that no other run's clean-up takes them in between).
    // `record` may be completed by `underLock`.
    void append(Json& record, const std::function<void()>& underLock = {});
    void appendLocked(const Json& record, const std::function<void()>& underLock);
    // Appends a record that follows a change: a failure is noted for end(), never thrown, as the change is made.
    void appendAfter(Json record);
    Json record(const char* type) const;
    // The copy of `bytes` in the folder ("{sha256}.kept"), written when it is not there yet. Gives its name.
    std::string keep(const std::string& bytes);
    std::string eventText(const RunEnd& how) const;
    // end() with the lock held.
    std::vector<std::string> endLocked(const RunEnd& how);

    Platform& machine_;
    RunStart start_;
    Clock clock_;
    std::string id_;
    std::chrono::system_clock::time_point startTime_;
    std::string folder_;
    std::vector<std::string> takenBack_;
    // Held while a record is written and while the run is ended: the run's thread and the give-up's take turns, the
    // give-up waiting a bounded time. A flag under a plain mutex rather than a std::timed_mutex, whose timed wait
    // the thread sanitizer cannot follow.
    class Turn {
    public:
        void lock();
        bool try_lock_for(std::chrono::milliseconds wait);
        void unlock();

    private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool taken_ = false;
    };
    Turn turn_;
    std::atomic<bool> recorded_{false};
    std::atomic<bool> ended_{false};
    std::vector<std::string> problems_;
    // For the event's text.
    std::vector<std::string> filesReplaced_;
    std::vector<std::string> requestsSent_;
    std::vector<std::string> serviceChanges_;
};

// The journal read: its records in order, and the lines that could not be read (a line cut short by a crash, say),
// passed over with where they were. A run's records count from its start to its end: a record of a run that has
// ended (but the clean-up its end tells of) or a second start of one id is passed over as damaged too, as the tool
// never writes one.
struct Records {
    std::vector<Json> records;
    std::vector<std::string> damaged; // "line 12: ..." for each line passed over
    // What the records' folder check said when it took the folder back.
    std::vector<std::string> takenBack;
};
Records parse(const std::string& content);

// The journal of this computer, read under its lock; empty when there is none yet. `underLock`, when given, runs
// while the lock is still held, with the records read and the folder's path: what it reads of the folder (the kept
// copies) no other run's clean-up can remove in between. Throws PlatformError (Kind::Unsafe for a folder or journal
// that someone else could have written).
Records readJournal(Platform& machine,
                    const std::function<void(const Records&, const std::string& folder)>& underLock = {});

} // namespace hvdlk::journal
