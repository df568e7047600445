/*
 * Writes one run's changes to a shared journal of JSON lines and reads such a journal back. A
 * change passes through append, which checks the folder once, and appendLocked, which under the
 * journal's lock writes the run's start if still missing, stores the copies and adds the record.
 * What follows a change goes through appendAfter, which notes failures rather than throwing them.
 * The end writes the last record, removes copies no longer needed and reports an event. Turn
 * serialises the recording thread with one that gives the run up, and the clean-up relies on parse
 * to read what all runs wrote.
 */
#include "journal/Journal.h"

#include "common/OperationError.h"
#include "common/Sha256.h"
#include "memory/reduceMemUsageUtil.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>

namespace hvdlk::journal {

namespace {

const char* const KEPT_SUFFIX = ".kept";

// What goes before the next line: a line another run left cut short stays a line of its own, passed over when read.
std::string lineStart(const std::string& content) {
    // Content ending in a fragment such as {"type":"ru gets "\n" first, so the fragment costs only
    // its own line and not the record written after it. Empty content, or content ending in a
    // newline, needs nothing.
    return !content.empty() && content.back() != '\n' ? "\n" : "";
}

// The kept copies a record names.
std::vector<std::string> keptCopiesOf(const Json& entry) {
    std::vector<std::string> names;
    // A null field is passed over: a file the run made has no copy from before. The contains test
    // has to come first, as operator[] on a const object must not be given a missing key.
    for (const char* field : {"keptBefore", "keptAfter"})
        if (entry.contains(field) && entry[field].is_string())
            names.push_back(entry[field].get<std::string>());
    return names;
}

// Ids sort as their runs started: the time to the millisecond, then a random part that tells apart two runs of one
// millisecond.
std::string makeId(std::chrono::system_clock::time_point time) {
    // The time 2026-12-18T01:44:52.123Z gives 20261218T014452123Z, then a dash and the random part
    // in hex. Every field of the time has a fixed width, which is what lets plain string order
    // follow time order.
    const std::string utc = utcText(time); // 2026-12-18T01:44:52.123Z
    std::string compact;
    for (const char c : utc)
        if (c != '-' && c != ':' && c != '.')
            compact += c;
    std::random_device random;
    std::ostringstream id;
    // setw holds for the next value only, so it stands right before the random number; padding
    // with zeros keeps short numbers at eight digits.
    id << compact << '-' << std::hex << std::setw(8) << std::setfill('0') << random();
    return id.str();
}

// The cast gives null for an exception that is not a PlatformError, so any other error counts as
// not unsafe.
bool isUnsafe(const std::exception& error) {
    const auto* platform = dynamic_cast<const PlatformError*>(&error);
    return platform && platform->kind() == PlatformError::Kind::Unsafe;
}

// Indent -1 puts the whole object on one line, and line breaks inside strings come out escaped, so
// the newline added here is the only one. parse takes that newline as the sign that the record is
// whole.
std::string dump(const Json& record) {
    // ASCII only: every other character escaped, as in the console's result.
    return record.dump(-1, ' ', true) + "\n";
}

} // namespace

// Joins without looking at the name; a name taken from a record has to pass isKeptCopyName first,
// as keptBytes sees to.
std::string inFolder(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

std::string utcText(std::chrono::system_clock::time_point time) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order. Both fill the local tm instead of
    // a shared buffer, which matters because a run can be ended from a second thread.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::ostringstream text;
    // Seven milliseconds are written as 007; without the padding the text would vary in length and
    // makeId's ids would no longer sort by time.
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis << 'Z';
    return text.str();
}

bool isKeptCopyName(const std::string& name) {
    const std::size_t digits = 64;
    // The length test comes first so that the compare and the begin() + digits below stay in
    // range: 64 digits and the 5 characters of the suffix make 69. As only hex digits may precede
    // the suffix, a name with a path separator fails.
    if (name.size() != digits + std::string(KEPT_SUFFIX).size() ||
        name.compare(digits, std::string::npos, KEPT_SUFFIX) != 0)
        return false;
    return std::all_of(name.begin(), name.begin() + digits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The name is checked before the store is asked, so a path written in a record is not opened. A
// missing copy and one whose bytes hash to something else give the same empty result, which makes
// keep write the copy again.
std::optional<std::string> keptBytes(RecordStore& records, const std::string& folder, const std::string& name) {
    if (!isKeptCopyName(name))
        return std::nullopt;
    std::optional<std::string> bytes = records.readCopy(inFolder(folder, name));
    if (!bytes || sha256Hex(*bytes) + KEPT_SUFFIX != name)
        return std::nullopt;
    return bytes;
}

RunJournal::RunJournal(Platform& machine, RunStart start, Clock clock)
    : machine_(machine), start_(std::move(start)), clock_(std::move(clock)), startTime_(clock_()) {
    // Set in the body because id_ is declared before startTime_ and would be initialised ahead of
    // it. clock_ is declared earlier still, so it can already be called for startTime_; moving
    // these members changes that order.
    id_ = makeId(startTime_);
}

// Does not end the run: one destroyed without end() or endWithin() keeps a journal entry with no
// end, which reads as interrupted.
RunJournal::~RunJournal() = default;

// mutex_ is held only while the flag is tested and set; taken_ is what stays held after the
// return. The predicate also covers spurious wake-ups.
void RunJournal::Turn::lock() {
    std::unique_lock<std::mutex> held(mutex_);
    free_.wait(held, [this] { return !taken_; });
    taken_ = true;
}

// wait_for returns the predicate's last value, so a turn freed just at the deadline is still
// taken. On false the flag is left alone, and the caller must not unlock.
bool RunJournal::Turn::try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> held(mutex_);
    if (!free_.wait_for(held, wait, [this] { return !taken_; }))
        return false;
    taken_ = true;
    return true;
}

// The inner block releases mutex_ before the notify, so a woken thread does not run straight into
// it.
void RunJournal::Turn::unlock() {
    {
        const std::lock_guard<std::mutex> held(mutex_);
        taken_ = false;
    }
    free_.notify_all();
}

// The time is that of the call. Changes and their outcomes keep it; the run's start replaces it
// with startTime_.
Json RunJournal::record(const char* type) const {
    return Json{{"schemaVersion", SCHEMA_VERSION}, {"type", type}, {"run", id_}, {"time", utcText(clock_())}};
}

// The record reaches the journal or this throws OperationError, so a caller that goes on only
// after a normal return has its change recorded. The missing store is tested outside the try, so
// it leaves as a logic_error and not as a journal failure.
void RunJournal::append(Json& entry, const std::function<void()>& underLock) {
    if (!machine_.records)
        throw std::logic_error("a change recorded on a machine without records");
    try {
        // A run given up at its time limit has its end already: what it would still change goes unmade.
        if (ended_)
            throw std::runtime_error("the run's record has ended");
        // Checked with the first record only. folder_ is assigned last, so a check that throws
        // leaves it empty and the next append checks again.
        if (folder_.empty()) {
            const RecordsFolder checked = machine_.records->checkedFolder();
            if (!checked.takenBack.empty())
                takenBack_.push_back(checked.takenBack);
            folder_ = checked.path;
        }
        appendLocked(entry, underLock);
    } catch (const std::exception& error) {
        // No change goes unrecorded: the caller does not make it.
        if (isUnsafe(error))
            throw OperationError(Msg::RecordsFolderUnsafe, std::string("The change was not made: ") + error.what());
        // folder_ is still empty when the folder check itself failed; the message then leaves the
        // place out.
        throw OperationError(Msg::JournalNotWritten, "The change was not made, as the journal of changes " +
                                                         (folder_.empty() ? std::string() : "in " + folder_ + " ") +
                                                         "could not be written: " + error.what());
    }
}

void RunJournal::appendLocked(const Json& entry, const std::function<void()>& underLock) {
    // Reading the tail, keeping the copies and appending happen under one lock, so another process
    // can neither write between them nor clean up a copy before its record names it.
    machine_.records->withJournal(inFolder(folder_, JOURNAL_FILE), [&](LockedJournal& journal) {
        std::string lines = lineStart(journal.read());
        // The start is written together with the first change, so a run that changes nothing
        // leaves no trace in the journal.
        if (!recorded_) {
            Json started = record("run-started");
            // record() stamps the present moment, which may be well after the run began, so the
            // time is set back to the start the id was made from.
            started["time"] = utcText(startTime_);
            started["computer"] = machine_.system.computerName();
            started["account"] = machine_.system.accountName();
            started["frontEnd"] = start_.frontEnd;
            started["command"] = start_.command;
            started["toolVersion"] = start_.toolVersion;
            started["recorder"] = start_.recorder ? Json{{"address", start_.recorder->address},
                                                         {"port", start_.recorder->port},
                                                         {"administrator", start_.recorder->administrator}}
                                                  : Json(nullptr);
            // Left out altogether when the run restores nothing, whereas a missing recorder is
            // written as null.
            if (start_.restores)
                started["restores"] = *start_.restores;
            lines += dump(started);
        }
        // Must come before the dump of entry: it fills in the names of the kept copies, and an
        // earlier dump would write them as null. If it throws, nothing has been appended.
        if (underLock)
            underLock();
        lines += dump(entry);
        journal.append(lines);
        // Set only once the append has returned; after a failure the next change writes the start
        // again.
        recorded_ = true;
    });
}

void RunJournal::appendAfter(Json entry) {
    if (ended_)
        return; // the record's end names the run as cut short
    // The change is already made, so throwing could not prevent it. The message waits in problems_
    // until endLocked hands it to the front end.
    try {
        append(entry);
    } catch (const std::exception& error) {
        problems_.push_back(std::string("The journal could not record the end of a change: ") + error.what());
    }
}

std::string RunJournal::keep(const std::string& bytes) {
    // Named by content, so equal bytes share one copy, whichever files or runs they came from.
    // Runs inside append's lock, after folder_ is set.
    const std::string name = sha256Hex(bytes) + KEPT_SUFFIX;
    // A copy of that name counts only when it holds those bytes: whatever else stands there (damaged, planted, a
    // link) is replaced.
    bool kept = false;
    try {
        kept = keptBytes(*machine_.records, folder_, name).has_value();
    } catch (const std::exception& error) {
        // An unsafe copy is treated as absent and written anew; any other read error goes up
        // through append and stops the change.
        if (!isUnsafe(error))
            throw;
    }
    if (!kept)
        machine_.records->writeCopy(inFolder(folder_, name), bytes);
    return name;
}

void RunJournal::fileReplacing(const std::string& path, const std::optional<std::string>& before,
                               const std::string& after) {
    // The turn is held through hashing and writing, so a thread in endWithin finds either the
    // whole record done or none of it begun.
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("file-replacing");
    entry["path"] = path;
    entry["sha256Before"] = before ? Json(sha256Hex(*before)) : Json(nullptr);
    entry["sha256After"] = sha256Hex(after);
    entry["keptBefore"] = nullptr;
    entry["keptAfter"] = nullptr;
    // entry is captured by reference and is the same object appendLocked dumps afterwards, so the
    // names set here reach the line. For a file the run makes, before is empty: sha256Before and
    // keptBefore stay null and only keptAfter names a copy.
    append(entry, [&] {
        entry["keptBefore"] = before ? Json(keep(*before)) : Json(nullptr);
        entry["keptAfter"] = keep(after);
    });
}

void RunJournal::fileReplaced(const std::string& path, bool done) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("file-replaced");
    entry["path"] = path;
    entry["done"] = done;
    appendAfter(entry);
    // Only finished replacements go into the event's text; an unfinished one is left to the
    // journal. The path is listed even if its record could not be written, as appendAfter does not
    // throw.
    if (done)
        filesReplaced_.push_back(path);
}

void RunJournal::requestSending(const RecorderRequest& request) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("request-sending");
    entry["method"] = request.method;
    entry["what"] = request.what;
    append(entry);
}

void RunJournal::requestAnswered(const RecorderRequest& request, int status, const std::string& failure) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("request-answered");
    entry["method"] = request.method;
    entry["what"] = request.what;
    // Status 0 means no answer came: null in the record, "no answer" in the event's text.
    entry["status"] = status == 0 ? Json(nullptr) : Json(status);
    entry["failure"] = failure.empty() ? Json(nullptr) : Json(failure);
    appendAfter(entry);
    // Listed whatever the outcome, for example "PUT settings (200)" or "PUT settings (no answer,
    // timed out)".
    requestsSent_.push_back(request.method + " " + request.what + " (" +
                            (status != 0 ? std::to_string(status) : std::string("no answer")) +
                            (failure.empty() ? "" : ", " + failure) + ")");
}

void RunJournal::parametersSetting(const std::string& service, const std::string& program, const std::string& before,
                                   const std::string& after) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("parameters-setting");
    entry["service"] = service;
    entry["program"] = program;
    // Shown masked; the kept copies, in the folder only administrators read, hold them whole for a restore.
    entry["before"] = memory::withParameterSecretsMasked(before);
    entry["after"] = memory::withParameterSecretsMasked(after);
    entry["keptBefore"] = nullptr;
    entry["keptAfter"] = nullptr;
    // Both copies are made each time, unlike for a file: there is always a text from before, and
    // an empty one is kept too.
    append(entry, [&] {
        entry["keptBefore"] = keep(before);
        entry["keptAfter"] = keep(after);
    });
}

void RunJournal::parametersSet(const std::string& service, bool done) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("parameters-set");
    entry["service"] = service;
    entry["done"] = done;
    appendAfter(entry);
    if (done)
        serviceChanges_.push_back("start parameters of " + service + " set");
}

void RunJournal::serviceRestarting(const std::string& service) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("service-restarting");
    entry["service"] = service;
    append(entry);
}

void RunJournal::serviceRestarted(const std::string& service, bool done) {
    const std::lock_guard<Turn> lock(turn_);
    Json entry = record("service-restarted");
    entry["service"] = service;
    entry["done"] = done;
    appendAfter(entry);
    // A failed restart is listed as well, while files and start parameters are listed only when
    // done.
    serviceChanges_.push_back(service + (done ? " restarted" : " restart failed"));
}

std::string RunJournal::eventText(const RunEnd& how) const {
    const auto listed = [](const std::vector<std::string>& items) {
        if (items.empty())
            return std::string("none");
        std::string text;
        for (const std::string& item : items)
            text += (text.empty() ? "" : "; ") + item;
        return text;
    };
    // An exit code wins over the plain word: a run with code 0 reads "exit code 0", one without
    // reads "succeeded" or "failed". A reason follows in brackets, as in "failed (TIMEOUT)".
    std::string text = "Run " + id_ + ": " + start_.command + " from the " + start_.frontEnd + " by " +
                       machine_.system.accountName() + ", " +
                       (how.exitCode ? "exit code " + std::to_string(*how.exitCode)
                                     : std::string(how.succeeded ? "succeeded" : "failed")) +
                       (how.failure.empty() ? "" : " (" + how.failure + ")") + ".";
    if (how.failure == TIMEOUT_FAILURE)
        text += "\r\nThe run was stopped at its time limit: the journal shows what it had begun to change.";
    if (start_.restores)
        text += "\r\nRestores run " + *start_.restores + ".";
    if (start_.recorder)
        text += "\r\nRecorder: " + start_.recorder->address + " port " + start_.recorder->port + ", administrator " +
                start_.recorder->administrator + ".";
    text += "\r\nFiles replaced: " + listed(filesReplaced_) + ".";
    text += "\r\nRecorder requests: " + listed(requestsSent_) + ".";
    // Left out when no service was touched, whereas files and requests then say "none".
    if (!serviceChanges_.empty())
        text += "\r\nService: " + listed(serviceChanges_) + ".";
    text += "\r\nThe journal and the kept copies: " + folder_ + ".";
    return text;
}

std::vector<std::string> RunJournal::end(const RunEnd& how) {
    const std::lock_guard<Turn> lock(turn_);
    return endLocked(how);
}

std::vector<std::string> RunJournal::endWithin(const RunEnd& how, std::chrono::milliseconds wait) {
    // With a duration, unique_lock calls Turn::try_lock_for. When that fails, ended_ is set
    // without the turn, which is why it is atomic: a record already past append's check may still
    // be completed, and the next one is refused.
    std::unique_lock<Turn> lock(turn_, wait);
    if (!lock.owns_lock()) {
        // Still writing a record after `wait` (the journal held by another process): the run stays without its end,
        // which shows it as cut short. It may record no further change.
        ended_ = true;
        if (!recorded_)
            return {};
        return {"The journal was busy, so the end of the run was not recorded: it shows as interrupted."};
    }
    return endLocked(how);
}

std::vector<std::string> RunJournal::endLocked(const RunEnd& how) {
    const bool recorded = recorded_;
    // exchange comes first in the condition, so ended_ is set even for an unrecorded run, which
    // then cannot start recording later. Only the first caller sees false and goes on.
    if (ended_.exchange(true) || !recorded)
        return {};
    std::vector<std::string> problems = problems_;
    try {
        // The lock covers reading, choosing and removing, so a copy another run is just keeping
        // cannot be judged unneeded before its record is written.
        machine_.records->withJournal(inFolder(folder_, JOURNAL_FILE), [&](LockedJournal& journal) {
            const std::string content = journal.read();
            std::string lines = lineStart(content);
            Json ended = record("run-ended");
            ended["exitCode"] = how.exitCode ? Json(*how.exitCode) : Json(nullptr);
            ended["succeeded"] = how.succeeded;
            if (!how.failure.empty())
                ended["failure"] = how.failure;
            lines += dump(ended);

            // The copies no record needs any more: neither one of the last runs nor the newest of a file's or a
            // service's records.
            const Records read = parse(content);
            // Runs in the order of their first change. Of 60, numbers 11 to 60 keep their copies;
            // with 50 or fewer all do, and the size test avoids stepping back past the beginning.
            std::vector<std::string> runs;
            std::map<std::string, std::set<std::string>> newest; // by file or service
            // parse lets through only objects whose type and run are strings, so both can be read
            // here without further checks.
            for (const Json& entry : read.records) {
                const std::string type = entry.value("type", "");
                if (type == "run-started")
                    runs.push_back(entry.value("run", ""));
                if (type == "file-replacing" || type == "parameters-setting") {
                    const std::vector<std::string> copies = keptCopiesOf(entry);
                    // Assigned, not merged: when three runs replaced one file, the third one's
                    // copies are what remains. The type in the key keeps a file and a service of
                    // the same name apart.
                    newest[type + ":" + entry.value(type == "file-replacing" ? "path" : "service", "")] =
                        std::set<std::string>(copies.begin(), copies.end());
                }
            }
            // This run's start is among them: it was written with its first change.
            const std::set<std::string> lastRuns(
                runs.size() > RUNS_WHOSE_COPIES_STAY ? runs.end() - RUNS_WHOSE_COPIES_STAY : runs.begin(), runs.end());
            // Copies are shared by content, so one stays as long as any record counted here names
            // it, even if older records name it too.
            std::set<std::string> needed;
            for (const auto& [what, copies] : newest)
                needed.insert(copies.begin(), copies.end());
            for (const Json& entry : read.records)
                if (lastRuns.count(entry.value("run", "")) != 0)
                    for (const std::string& name : keptCopiesOf(entry))
                        needed.insert(name);
            std::vector<std::string> removed;
            for (const std::string& name : machine_.files.listFolder(folder_)) {
                // The journal lies in the same folder; its name is not a copy's, so it is passed
                // over here like any other file.
                if (!isKeptCopyName(name) || needed.count(name) != 0)
                    continue;
                machine_.records->removeFile(inFolder(folder_, name));
                removed.push_back(name);
            }
            if (!removed.empty()) {
                // Makes the record independent of the order in which the folder was listed.
                std::sort(removed.begin(), removed.end());
                Json gone = record("copies-removed");
                gone["kept"] = removed;
                lines += dump(gone);
            }
            // The end and the list of removed copies go in as one append, in that order, which is
            // why parse accepts copies-removed after a run's end.
            journal.append(lines);
        });
    } catch (const std::exception& error) {
        problems.push_back(std::string("The journal could not record the end of the run: ") + error.what());
    }
    // Reported even when the journal could not take the end. Only recorded runs get this far, so a
    // failure here always means failed after changes had begun.
    if (machine_.events) {
        try {
            machine_.events->report(how.succeeded ? EventKind::Information : EventKind::Warning,
                                    how.succeeded ? EVENT_CHANGED : EVENT_FAILED_AFTER_CHANGES, eventText(how));
        } catch (const std::exception& error) {
            problems.push_back(std::string("The run could not be written to the event log: ") + error.what());
        }
    }
    return problems;
}

Records parse(const std::string& content) {
    Records read;
    std::size_t start = 0;
    std::size_t number = 0;
    // A run's records count from its start to its end.
    std::set<std::string> started;
    // For one run's lines run-started, file-replacing, run-ended, copies-removed, file-replaced,
    // the first four are kept and the fifth is reported as damaged.
    std::set<std::string> over;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        const bool whole = end != std::string::npos;
        const std::string line = content.substr(start, whole ? end - start : std::string::npos);
        start = whole ? end + 1 : content.size();
        // Empty lines count as well, so the numbers in damaged match the file's lines, starting at
        // 1.
        ++number;
        if (line.empty())
            continue;
        try {
            Json entry = Json::parse(line);
            // Tested after parsing: a fragment is reported with the parser's message, and only a
            // last line that is complete JSON without its newline gets this one.
            if (!whole)
                throw std::runtime_error("the line was cut short");
            if (!entry.is_object() || !entry.contains("type") || !entry.contains("run") || !entry["type"].is_string() ||
                !entry["run"].is_string())
                throw std::runtime_error("not a record");
            const std::string type = entry["type"].get<std::string>();
            const std::string run = entry["run"].get<std::string>();
            if (type == "run-started") {
                if (!started.insert(run).second)
                    throw std::runtime_error("a second start of run " + run);
            } else if (over.count(run) != 0 && type != "copies-removed") {
                // The end's clean-up is told after the end; nothing else of a run is.
                throw std::runtime_error("a record of run " + run + " after its end");
            }
            // An end whose start was not seen is kept as a record but does not close the run, so
            // later records of that id still count.
            if (type == "run-ended" && started.count(run) != 0)
                over.insert(run);
            read.records.push_back(std::move(entry));
        } catch (const std::exception& error) {
            read.damaged.push_back("line " + std::to_string(number) + ": " + error.what());
        }
    }
    return read;
}

Records readJournal(Platform& machine,
                    const std::function<void(const Records&, const std::string& folder)>& underLock) {
    // A machine without records gives an empty result here, while append throws for it.
    if (!machine.records)
        return {};
    const RecordsFolder folder = machine.records->checkedFolder();
    Records read;
    machine.records->withJournal(inFolder(folder.path, JOURNAL_FILE), [&](LockedJournal& journal) {
        read = parse(journal.read());
        // Added after the parse, whose assignment replaces the whole of read and would drop it.
        // Errors are not turned into OperationError here as append does; they go to the caller as
        // they are.
        if (!folder.takenBack.empty())
            read.takenBack.push_back(folder.takenBack);
        if (underLock)
            underLock(read, folder.path);
    });
    return read;
}

} // namespace hvdlk::journal
