// The journal of changes on each system's machine (the stand-in's folder, or the Win32 backend's under Wine): runs
// that append at once, a run cut short between keeping its copy and its swap, which kept copies stay, and a run
// ended from another thread (its time limit's give-up).

#include "common/OperationError.h"
#include "common/Sha256.h"
#include "journal/History.h"
#include "journal/Journal.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace hvdlk::journal {
namespace {

// Gives each test an empty machine: a temporary system root, a record store made for it and a
// Platform that points to both. The order of the members matters, since records is made from root
// and platform takes the store's raw pointer, so records must outlive every run made from
// platform.
class JournalTest : public ::testing::Test {
protected:
    JournalTest() { root.makeFolder("C:\\ProgramData"); }

    test::TempSystemRoot root;
    test::TestPlatform machine;
    std::unique_ptr<RecordStore> records = test::machineRecordStore(root.root());
    Platform platform{machine.files,  machine.processes,  machine.services, machine.programs,
                      machine.system, machine.executable, machine.text,     records.get()};
    const std::string settings = root.root() + "\\settings.xml";

    RunStart start(const char* command = "configure") const {
        return RunStart{"console", command, "1.0.0.25", std::nullopt, std::nullopt};
    }
    // One file replaced as a command replaces it: recorded before and after the swap.
    void replace(RunJournal& run, const std::string& path, const std::string& bytes) {
        // A file that does not exist yet has no earlier bytes: the first replacement in a test may
        // pass std::nullopt, and then just the new bytes have a copy to keep.
        const std::optional<std::string> before =
            machine.files.isFile(path) ? std::optional<std::string>(machine.files.readFile(path)) : std::nullopt;
        // The order is the rule the journal rests on: the copy and the record come first, then the
        // swap, then the note that it was done. A run that ends in between leaves a record with
        // done false and can still be traced.
        run.fileReplacing(path, before, bytes);
        machine.files.replaceFile(path, bytes);
        run.fileReplaced(path, true);
    }
    Records journal() { return readJournal(platform); }
    std::set<std::string> keptCopies() {
        std::set<std::string> names;
        // The suffix has five characters, and a file named just .kept is left out. The journal
        // lies in the same folder and is passed over by its ending.
        for (const std::string& name : machine.files.listFolder(records->folder()))
            if (name.size() > 5 && name.substr(name.size() - 5) == ".kept")
                names.insert(name);
        return names;
    }
};

TEST_F(JournalTest, TwoRunsAtOnceAreBothRecordedWholeWithoutInterleavingALine) {
    constexpr int REQUESTS = 150;
    const auto work = [&](const char* command) {
        // An exception that leaves a thread's function ends the whole program, so it is turned
        // into a test failure here.
        try {
            RunJournal run(platform, start(command));
            for (int i = 0; i < REQUESTS; ++i) {
                const RecorderRequest request{"DELETE", std::string(command) + " request " + std::to_string(i)};
                run.requestSending(request);
                run.requestAnswered(request, 204, {});
            }
            EXPECT_TRUE(run.end({0, true}).empty());
        } catch (const std::exception& error) {
            ADD_FAILURE() << command << ": " << error.what();
        }
    };
    std::thread first(work, "first");
    std::thread second(work, "second");
    first.join();
    second.join();

    const Records read = journal();
    // Both runs append to one journal. Had two lines been mixed, they would be expected among the
    // damaged ones.
    EXPECT_TRUE(read.damaged.empty());
    std::map<std::string, std::vector<std::string>> byCommand;
    for (const RunRecord& run : readRuns(read)) {
        EXPECT_EQ(stateText(run.state()), "succeeded");
        for (const RequestRecord& request : run.requests) {
            EXPECT_TRUE(request.answered) << request.what;
            byCommand[run.command].push_back(request.what);
        }
    }
    for (const char* command : {"first", "second"}) {
        ASSERT_EQ(byCommand[command].size(), static_cast<std::size_t>(REQUESTS)) << command;
        // The records of the two runs may alternate in the file, but within a run the requests
        // must come back as 0, 1, up to 149, with none lost or doubled.
        for (int i = 0; i < REQUESTS; ++i)
            EXPECT_EQ(byCommand[command][static_cast<std::size_t>(i)],
                      std::string(command) + " request " + std::to_string(i));
    }
}

TEST_F(JournalTest, ARunCutShortBetweenKeepingItsCopyAndTheSwapShowsAsInterruptedWithTheFileWhole) {
    root.writeFile(settings, "<settings version=\"1\"/>");
    {
        // Leaving this block without end() stands for the cut: the destructor adds no end, so the
        // run is read back as interrupted.
        RunJournal run(platform, start());
        run.fileReplacing(settings, machine.files.readFile(settings), "<settings version=\"2\"/>");
        // The process ends here: no swap, no end.
    }
    EXPECT_EQ(machine.files.readFile(settings), "<settings version=\"1\"/>");
    const std::vector<RunRecord> runs = readRuns(journal());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(stateText(runs[0].state()), "interrupted");
    ASSERT_EQ(runs[0].files.size(), 1u);
    EXPECT_FALSE(runs[0].files[0].done);
    // The copy of the bytes before was kept first: the record can always be taken back.
    EXPECT_EQ(machine.files.readFile(records->folder() + "\\" + *runs[0].files[0].keptBefore),
              "<settings version=\"1\"/>");
}

TEST_F(JournalTest, TheCopiesOfTheLastRunsStayAndTheNewestCopyOfEachFileAlways) {
    const std::string other = root.root() + "\\other.xml";
    root.writeFile(other, "other 0");
    root.writeFile(settings, "settings 0");
    {
        // Its copies would be removed by age alone, as more runs follow than are covered; they
        // stay because no newer copy of other.xml exists.
        RunJournal run(platform, start("cleanup"));
        replace(run, other, "other 1");
        run.end({0, true});
    }
    const std::size_t runs = RUNS_WHOSE_COPIES_STAY + 5;
    // Run i replaces settings i-1 by settings i, so it needs the copies of both texts.
    for (std::size_t i = 1; i <= runs; ++i) {
        RunJournal run(platform, start());
        replace(run, settings, "settings " + std::to_string(i));
        run.end({0, true});
    }
    // Of the RUNS_WHOSE_COPIES_STAY + 5 runs in the loop, the last ones start at run 6. That run
    // replaced settings 5, so settings 5 is the oldest text whose copy must stay, and the check
    // below begins at runs - RUNS_WHOSE_COPIES_STAY, which is 5.
    const std::set<std::string> kept = keptCopies();
    // The one run of the other file is long past, but its copies are the newest of that file.
    EXPECT_TRUE(kept.count(sha256Hex("other 0") + ".kept"));
    EXPECT_TRUE(kept.count(sha256Hex("other 1") + ".kept"));
    // The last runs' copies stay; those only older runs needed went.
    for (std::size_t i = runs - RUNS_WHOSE_COPIES_STAY; i <= runs; ++i)
        EXPECT_TRUE(kept.count(sha256Hex("settings " + std::to_string(i)) + ".kept")) << i;
    EXPECT_FALSE(kept.count(sha256Hex("settings 0") + ".kept"));
    EXPECT_FALSE(kept.count(sha256Hex("settings 3") + ".kept"));
    // Each removal is recorded.
    std::set<std::string> removed;
    for (const Json& record : journal().records)
        if (record["type"] == "copies-removed")
            for (const Json& name : record["kept"])
                removed.insert(name.get<std::string>());
    EXPECT_TRUE(removed.count(sha256Hex("settings 0") + ".kept"));
    // The texts all differ, so no later run brings a removed copy back under its digest's name.
    for (const std::string& name : removed)
        EXPECT_FALSE(kept.count(name)) << name;
}

TEST_F(JournalTest, ARunThatChangesNothingWritesNothing) {
    // Creating the run writes nothing yet; the start is recorded with the first change, so a run
    // without one leaves no trace and recorded() stays false.
    RunJournal run(platform, start());
    EXPECT_TRUE(run.end({0, true}).empty());
    EXPECT_FALSE(run.recorded());
    EXPECT_TRUE(journal().records.empty());
}

// The lines the console's history and the window's show of one run, each part from its own records: a file whose
// last replacement was not made, start parameters with a secret, a restart, and requests answered, refused and
// unanswered.
TEST_F(JournalTest, ARunIsDescribedByItsRecordsWithTheStartParametersMasked) {
    // A fixed clock makes the summary's time predictable: 1797558292 leaves 6292 when divided by
    // 86400, which is 1 h 44 min 52 s after midnight UTC, shown as 01:44:52.000Z.
    RunJournal run(platform, start("reduce-memory-usage"),
                   [] { return std::chrono::system_clock::from_time_t(1797558292); });
    replace(run, settings, "first");
    // The second replacement of the same file is reported as not done. The file is counted once
    // and takes the state of its last replacement, so it shows as not finished though the first
    // went through.
    run.fileReplacing(settings, std::string("first"), "second");
    run.fileReplaced(settings, false);
    run.parametersSetting("Halvorn Storage", "C:\\bin\\nssm.exe", "-Xmx1500m -Dtrust.password=old",
                          "-Xmx4096m -Dtrust.password=new");
    run.parametersSet("Halvorn Storage", true);
    run.serviceRestarting("Halvorn Storage");
    run.serviceRestarted("Halvorn Storage", true);
    const RecorderRequest role{"POST", "role Daskel"};
    const RecorderRequest user{"POST", "user daskel"};
    const RecorderRequest removal{"DELETE", "devices of the role"};
    run.requestSending(role);
    run.requestAnswered(role, 201, {});
    run.requestSending(user);
    run.requestAnswered(user, 403, "PERMISSION_DENIED");
    // Sent and left without an answer before the end, so it is described as (no answer). The
    // summary still counts it: three requests.
    run.requestSending(removal);
    EXPECT_TRUE(run.end({1, false}).empty());

    const RunDescription described = describeRun(readRuns(journal()).front());
    EXPECT_EQ(described.summary, run.id() + "  2026-12-18T01:44:52.000Z  reduce-memory-usage (console)  " +
                                     machine.system.accountName() +
                                     "  failed (exit code 1)  1 file(s), 3 recorder request(s), start parameters");
    EXPECT_EQ(described.files, std::vector<std::string>{"File replaced: " + settings + " (not finished)"});
    EXPECT_EQ(described.parameters,
              std::vector<std::string>{"Start parameters of Halvorn Storage: -Xmx1500m -Dtrust.password=********\n"
                                       "  became: -Xmx4096m -Dtrust.password=********"});
    EXPECT_EQ(described.restarts, std::vector<std::string>{"Service restarted: Halvorn Storage"});
    EXPECT_EQ(described.requests, (std::vector<std::string>{"Recorder: POST role Daskel (201)",
                                                            "Recorder: POST user daskel (403, PERMISSION_DENIED)",
                                                            "Recorder: DELETE devices of the role (no answer)"}));
}

TEST_F(JournalTest, AKeptCopyCountsOnlyUnderItsOwnDigestsName) {
    const std::string folder = records->folder();
    const std::string bytes = "<Configuration/>";
    // A copy's name is the 64 hex digits of its bytes' SHA-256 followed by .kept, so the name
    // alone tells which bytes belong in it.
    const std::string name = sha256Hex(bytes) + ".kept";
    root.writeFile(folder + "\\" + name, bytes);
    EXPECT_EQ(keptBytes(*records, folder, name), bytes);
    // Names that must not pass: two with a path in front, one with 63 digits instead of 64, one
    // with a second suffix, one with an upper-case suffix, and the journal's own.
    for (const std::string& refused : {std::string("..\\") + name, std::string("a\\..\\") + name, name.substr(1),
                                       name + ".kept", name.substr(0, 64) + ".KEPT", std::string("journal.jsonl")}) {
        EXPECT_FALSE(isKeptCopyName(refused)) << refused;
        EXPECT_EQ(keptBytes(*records, folder, refused), std::nullopt) << refused;
    }
    // Other bytes under the name: not the copy its name says.
    root.writeFile(folder + "\\" + name, "planted");
    EXPECT_EQ(keptBytes(*records, folder, name), std::nullopt);
    // Kept again, the copy gets its bytes back.
    RunJournal run(platform, start());
    // A file already at the name must not be taken as proof of a kept copy: the planted bytes have
    // to be written over.
    replace(run, settings, "<Configuration/>");
    replace(run, settings, "<Configuration>2</Configuration>");
    run.end({0, true});
    EXPECT_EQ(keptBytes(*records, folder, name), bytes);
}

TEST_F(JournalTest, AJournalOrCopyWithAnotherNameIsRefused) {
    {
        RunJournal run(platform, start());
        replace(run, settings, "first");
        replace(run, settings, "second");
        run.end({0, true});
    }
    const std::string folder = records->folder();
    const std::string copy = sha256Hex("first") + ".kept";
    ASSERT_EQ(keptBytes(*records, folder, copy), "first");
    const std::string elsewhere = root.root() + "\\elsewhere";
    root.makeFolder(elsewhere);
    for (const std::string& name : {copy, std::string(JOURNAL_FILE)}) {
        const std::string link = elsewhere + "\\" + name;
        // A hard link gives the same file a second name and leaves its bytes and its first path
        // unchanged, so the refusal cannot come from the content or from the path asked for.
        std::filesystem::create_hard_link(root.host(folder + "\\" + name), root.host(link));
        try {
            if (name == JOURNAL_FILE)
                readJournal(platform);
            else
                keptBytes(*records, folder, name);
            ADD_FAILURE() << name << " was read through a second name";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.kind(), PlatformError::Kind::Unsafe) << name << ": " << error.what();
        }
        // Once the link is gone the file has one name again, so the last check can read the
        // journal.
        std::filesystem::remove(root.host(link));
    }
    EXPECT_FALSE(readJournal(platform).records.empty());
}

TEST_F(JournalTest, ARecordOfARunAfterItsEndOrASecondStartIsPassedOver) {
    const std::string content = R"({"type":"run-started","run":"a"}
{"type":"file-replacing","run":"a","path":"C:\\x"}
{"type":"run-ended","run":"a"}
{"type":"copies-removed","run":"a"}
{"type":"file-replacing","run":"a","path":"C:\\Windows\\System32\\x.dll"}
{"type":"run-started","run":"a"}
{"type":"run-started","run":"b"}
{"type":"request-sending","run":"b"}
)";
    const Records read = parse(content);
    ASSERT_EQ(read.damaged.size(), 2u);
    EXPECT_THAT(read.damaged[0], ::testing::HasSubstr("line 5: a record of run a after its end"));
    EXPECT_THAT(read.damaged[1], ::testing::HasSubstr("line 6: a second start of run a"));
    EXPECT_EQ(read.records.size(), 6u);
    const std::vector<RunRecord> runs = readRuns(read);
    const std::optional<RunRecord> a = findRun(runs, "a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->files.size(), 1u);
    EXPECT_EQ(a->files[0].path, "C:\\x");
}

#ifndef _WIN32
TEST_F(JournalTest, KeepingACopyReplacesALinkAtItsNameAndNeverWritesThroughIt) {
    const std::string folder = records->folder();
    const std::string target = root.root() + "\\target.txt";
    root.writeFile(target, "not the tool's");
    const std::string name = sha256Hex("first") + ".kept";
    // The link waits at the name the copy of "first" will get, before that copy exists.
    std::filesystem::create_symlink(root.host(target), root.host(folder + "\\" + name));
    EXPECT_THROW(records->readCopy(folder + "\\" + name), PlatformError);
    RunJournal run(platform, start());
    replace(run, settings, "first");
    replace(run, settings, "second");
    run.end({0, true});
    EXPECT_EQ(root.readFile(target), "not the tool's");
    EXPECT_EQ(keptBytes(*records, folder, name), "first");
    // lstat looks at the entry itself; stat would follow a link and report the target as a regular
    // file.
    struct stat status {};
    ASSERT_EQ(::lstat(root.host(folder + "\\" + name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // Owner may read and write, nobody else; the mask drops the file type bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}
#endif

// ---- A run ended from another thread: the time limit's give-up ----

// The events written, as the system's log would keep them.
class RecordedEvents : public EventLog {
public:
    struct Event {
        EventKind kind;
        unsigned id;
        std::string text;
    };
    void report(EventKind kind, unsigned eventId, const std::string& text) override {
        events.push_back({kind, eventId, text});
    }
    std::vector<Event> events;
};

// The machine's records, whose next journal step can be held before it takes the journal's lock: a run caught in
// the middle of writing a record.
class HeldRecords : public RecordStore {
public:
    explicit HeldRecords(RecordStore& machine) : machine_(machine) {}
    RecordsFolder checkedFolder() override { return machine_.checkedFolder(); }
    void withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) override {
        // exchange() takes the hold and clears it in one step, so just one journal step is caught.
        // entered can be set once, as a second set_value() would throw, so each object allows a
        // single hold.
        if (holdNext.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        machine_.withJournal(path, step);
    }
    std::optional<std::string> readCopy(const std::string& path) override { return machine_.readCopy(path); }
    void writeCopy(const std::string& path, std::string_view bytes) override { machine_.writeCopy(path, bytes); }
    void removeFile(const std::string& path) override { machine_.removeFile(path); }

    std::atomic<bool> holdNext{false};
    // The futures are taken before any run: the promise and its future are then used on a thread each.
    std::promise<void> entered;
    std::future<void> hasEntered = entered.get_future();
    std::promise<void> release;
    std::future<void> released = release.get_future();

private:
    RecordStore& machine_;
};

class GivenUpRun : public JournalTest {
protected:
    HeldRecords held{*records};
    RecordedEvents events;
    // Like platform, but with the held store and an event log. journal() reads through platform,
    // so a look at the records is not caught by the hold.
    Platform givenUp{machine.files,  machine.processes,  machine.services, machine.programs,
                     machine.system, machine.executable, machine.text,     &held,
                     &events};
    const RecorderRequest first{"DELETE", "device 1"};
    const RecorderRequest second{"DELETE", "device 2"};

    std::vector<std::string> typesOf(const RunJournal& run) {
        std::vector<std::string> types;
        for (const Json& record : journal().records)
            if (record["run"] == run.id())
                types.push_back(record["type"].get<std::string>());
        return types;
    }
};

TEST_F(GivenUpRun, ItsEndSaysTimeoutAndWhatItWouldStillChangeIsRefused) {
    RunJournal givenUpRun(givenUp, start("reduce-memory"));
    givenUpRun.serviceRestarting("Halvorn Storage");
    // nssm does not return; the give-up ends the record from its own thread.
    std::vector<std::string> problems;
    // problems is written on the other thread and read after join(), which orders the two. The
    // minute is an upper limit; with no record being written there is nothing to wait for.
    std::thread giveUp([&] { problems = givenUpRun.endWithin({1, false, TIMEOUT_FAILURE}, std::chrono::seconds(60)); });
    giveUp.join();
    // front() on an empty vector is not reached: the message is built only when the check fails.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(givenUpRun.recorded());

    // The run's thread goes on: the end of the change it was in is not added, and no further change is made.
    givenUpRun.serviceRestarted("Halvorn Storage", true);
    // Different from the late serviceRestarted() above, which is dropped in silence: a change not
    // yet made can still be stopped, so this throws.
    EXPECT_THROW(givenUpRun.requestSending(second), OperationError);
    EXPECT_TRUE(givenUpRun.end({1, false}).empty()) << "ended once";
    EXPECT_EQ(typesOf(givenUpRun), (std::vector<std::string>{"run-started", "service-restarting", "run-ended"}));
    for (const Json& record : journal().records)
        if (record["type"] == "run-ended") {
            EXPECT_EQ(record["exitCode"], 1);
            EXPECT_EQ(record["succeeded"], false);
            EXPECT_EQ(record["failure"], "TIMEOUT");
        }
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].kind, EventKind::Warning);
    EXPECT_EQ(events.events[0].id, EVENT_FAILED_AFTER_CHANGES);
    EXPECT_NE(events.events[0].text.find("Run " + givenUpRun.id() + ": reduce-memory"), std::string::npos);
    EXPECT_NE(events.events[0].text.find("exit code 1 (TIMEOUT)"), std::string::npos) << events.events[0].text;
}

// The give-up comes while the run writes a record: it waits for that record, so that its end follows it whole.
TEST_F(GivenUpRun, ItsEndWaitsForTheRecordBeingWritten) {
    RunJournal run(givenUp, start());
    run.requestSending(first);
    // Set after requestSending(), or that record would be the one caught.
    held.holdNext = true;
    std::future<void> writing = std::async(std::launch::async, [&] { run.requestAnswered(first, 204, {}); });
    // Without this wait, the end could come before the answer's record had begun, and nothing
    // would be tested.
    held.hasEntered.wait();
    std::future<std::vector<std::string>> ending = std::async(std::launch::async, [&] {
        return run.endWithin({1, false, TIMEOUT_FAILURE}, std::chrono::seconds(60));
    });
    // A wait of zero seconds asks whether the end is already through; it must still be blocked
    // behind the held record.
    EXPECT_EQ(ending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the end did not wait for the record being written";
    held.release.set_value();
    writing.get();
    EXPECT_TRUE(ending.get().empty());
    EXPECT_EQ(typesOf(run),
              (std::vector<std::string>{"run-started", "request-sending", "request-answered", "run-ended"}));
    EXPECT_EQ(events.events.size(), 1u);
}

// A record still being written when the give-up's time is up (the journal held by another process): the run is left
// without its end, which shows it as interrupted, says so, and makes no further change.
TEST_F(GivenUpRun, ARecordStillBeingWrittenLeavesTheRunInterrupted) {
    RunJournal run(givenUp, start());
    run.requestSending(first);
    held.holdNext = true;
    std::future<void> writing = std::async(std::launch::async, [&] { run.requestAnswered(first, 204, {}); });
    held.hasEntered.wait();
    // No time to wait at all, while the record is held: endWithin() gives up at once and reports
    // one problem instead of adding the end.
    const std::vector<std::string> problems = run.endWithin({1, false, TIMEOUT_FAILURE}, std::chrono::seconds(0));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("interrupted"), std::string::npos) << problems[0];
    // Released before writing.get(), which would otherwise wait forever.
    held.release.set_value();
    writing.get();
    EXPECT_THROW(run.requestSending(second), OperationError);
    // The record under way is still written whole, after the give-up; just run-ended is missing.
    EXPECT_EQ(typesOf(run), (std::vector<std::string>{"run-started", "request-sending", "request-answered"}));
    EXPECT_EQ(stateText(readRuns(journal()).front().state()), "interrupted");
    EXPECT_TRUE(events.events.empty());
}

// Start parameters a record holds in the clear (written under an older rule) are shown masked.
TEST(JournalHistory, ShowsTheStartParametersOfARecordMaskedAsTheyAreNow) {
    const std::string run = "20261218T014452123Z-0a1b2c3d";
    const std::string kept = std::string(64, 'a') + ".kept";
    // In the first text the secret ends at the semicolon, so ;db=y stays readable; in the second
    // it follows after a space and begins with a dash like a parameter of its own, and is masked
    // all the same.
    const Records read = parse(
        "{\"schemaVersion\":1,\"type\":\"run-started\",\"run\":\"" + run +
        "\",\"time\":\"2026-12-18T01:44:52.123Z\",\"command\":\"reduce-memory\"}\n"
        "{\"schemaVersion\":1,\"type\":\"parameters-setting\",\"run\":\"" +
        run +
        "\",\"time\":\"2026-12-18T01:44:52.200Z\",\"service\":\"Halvorn Storage\",\"program\":\"nssm.exe\","
        "\"before\":\"-Xmx512m -Ddb.url=jdbc:x;password=Cl3ar;db=y\",\"after\":\"-Xmx1500m -Dmail.password -Sm7p\","
        "\"keptBefore\":\"" +
        kept + "\",\"keptAfter\":\"" + kept + "\"}\n");
    const std::vector<RunRecord> runs = readRuns(read);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].parameters.size(), 1u);
    EXPECT_EQ(runs[0].parameters[0].before, "-Xmx512m -Ddb.url=jdbc:x;password=********;db=y");
    EXPECT_EQ(runs[0].parameters[0].after, "-Xmx1500m -Dmail.password ********");
}

#ifndef _WIN32
TEST_F(JournalTest, TheFolderIsTheOwnersAlone) {
    const std::string folder = records->folder();
    struct stat status {};
    ASSERT_EQ(::stat(root.host(folder).c_str(), &status), 0);
    // Owner may read, write and enter the folder; group and others get nothing.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}
#endif

} // namespace
} // namespace hvdlk::journal
