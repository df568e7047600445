// The console's logic in this process (runConsole with the test's streams and environment) on each system's
// machine against the recorder's stand-in: what an integrator's job sees when it runs the same verb again and
// again, and every JSON result checked against the published schema (docs/console-result.schema.json) by Debian's
// python3-jsonschema (scripts/check-console-results).

#include "tests/e2e/EndToEnd.h"

#include "bridge/ConfigDocument.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "commands/Commands.h"
#include "common/Sha256.h"
#include "journal/History.h"
#include "journal/Journal.h"
#include "tests/support/ManualAlarm.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/posix/PosixPlatform.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hvdlk::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string BRIDGE_PASSWORD = "Br1dge-secret&<>";

// The streams and environment of one run.
class StringIo : public cli::ConsoleIo {
public:
    StringIo(std::map<std::string, std::string> variables, std::string input)
        : variables_(std::move(variables)), in_(std::move(input)) {}
    std::ostream& out() override { return out_; }
    std::ostream& err() override { return err_; }
    bool terminal() override { return false; }
    std::optional<std::string> readLine(bool, const std::string&) override {
        std::string line;
        if (!std::getline(in_, line))
            return std::nullopt;
        return line;
    }
    std::optional<std::string> takeVariable(const char* name) override {
        const auto found = variables_.find(name);
        if (found == variables_.end())
            return std::nullopt;
        std::string value = found->second;
        variables_.erase(found);
        return value;
    }

    std::string printed() const { return out_.str(); }
    std::string errors() const { return err_.str(); }

private:
    std::map<std::string, std::string> variables_;
    std::istringstream in_;
    std::ostringstream out_;
    std::ostringstream err_;
};

// A console whose input fails as it is read (a broken pipe, say): a failure outside any command.
class FailingInputIo : public StringIo {
public:
    FailingInputIo() : StringIo({}, {}) {}
    std::optional<std::string> readLine(bool, const std::string&) override {
        throw std::runtime_error("the input could not be read");
    }
};

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json json() const { return nlohmann::json::parse(out); }
    // The codes of its messages, in order.
    std::vector<std::string> codes() const {
        std::vector<std::string> list;
        const nlohmann::json result = json(); // a range over a member of a temporary would outlive it
        for (const auto& message : result["messages"])
            list.push_back(message["code"]);
        return list;
    }
};

#ifndef _WIN32
// What one of the validator scripts (python3-jsonschema) says against its arguments: "" when they pass.
std::string validatorComplaint(const QString& program, const QStringList& arguments) {
    QProcess check;
    check.start(program, arguments);
    if (!check.waitForFinished(60000))
        return "the validator did not run: " + check.errorString().toStdString();
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
        return check.readAllStandardError().toStdString();
    return {};
}
#endif

// Whether a result follows the schema: "" when it does, the validator's reason otherwise. On Linux
// scripts/check-console-results validates it at once. Wine cannot start the host's Python: there the result is kept
// in HVDLK_RESULTS, and scripts/test-windows validates every result kept once the suite has run.
std::string schemaViolation(const std::string& result) {
    static int kept = 0;
#ifdef _WIN32
    const QString folder = QStringLiteral(HVDLK_RESULTS);
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(
        QStringLiteral("%1-%2.json")
            .arg(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()))
            .arg(++kept));
#else
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("result-%1.json").arg(++kept));
#endif
    {
        std::ofstream out(QDir::toNativeSeparators(file).toStdString(), std::ios::binary);
        out << result;
        if (!out)
            return "the result could not be kept in " + file.toStdString();
    }
#ifdef _WIN32
    return {};
#else
    return validatorComplaint(QStringLiteral(HVDLK_CHECK_RESULTS), {file});
#endif
}

class ConsoleRun : public ::testing::Test {
protected:
    std::unique_ptr<Site> site = openSite();

    std::vector<std::string> recorder() const {
        return {"--address", "127.0.0.1", "--port", site->port(), "--user", site->adminName()};
    }
    std::vector<std::string> configure() const {
        std::vector<std::string> words{"configure"};
        for (const std::string& word : recorder())
            words.push_back(word);
        for (const char* word : {"--role", "BridgeRole", "--bridge-user", "bridge", "--yes", "--json"})
            words.emplace_back(word);
        return words;
    }

    // Runs the words with the two passwords in the environment; a JSON result is checked against the schema.
    Ran run(const std::vector<std::string>& words, const std::string& adminPassword = {},
            const std::string& bridgePassword = BRIDGE_PASSWORD) {
        StringIo io({{"HVDLK_PASSWORD", adminPassword.empty() ? site->adminPassword() : adminPassword},
                     {"HVDLK_BRIDGE_PASSWORD", bridgePassword}},
                    {});
        Ran ran;
        ran.code = cli::runConsole(words, io, &site->platform());
        ran.out = io.printed();
        ran.err = io.errors();
        if (std::find(words.begin(), words.end(), "--json") != words.end()) {
            EXPECT_EQ(schemaViolation(ran.out), "") << ran.out;
        }
        return ran;
    }
    Ran run(const char* verb, std::vector<std::string> options, bool withRecorder = true) {
        std::vector<std::string> words{verb};
        if (withRecorder)
            for (const std::string& word : recorder())
                words.push_back(word);
        words.insert(words.end(), options.begin(), options.end());
        return run(words);
    }
};

TEST_F(ConsoleRun, ConfigureRunTwiceChangesNothingTheSecondTime) {
    const Ran first = run(configure());
    ASSERT_EQ(first.code, cli::DONE) << first.out << first.err;
    const auto made = first.json();
    EXPECT_EQ(made["changed"], true);
    EXPECT_EQ(made["userCreated"], true);
    EXPECT_EQ(made["role"], "BridgeRole");
    EXPECT_EQ(made["filesChanged"], nlohmann::json::array({CONFIG}));
    EXPECT_EQ(made["recorderRequests"].size(), 2u);
    EXPECT_THAT(first.codes(), Contains("FILE_UPDATED"));
    const std::string config = site->readFile(CONFIG);
    const auto written = site->modified(CONFIG);
    const std::size_t requestsBefore = site->requests().size();

    const Ran second = run(configure());
    ASSERT_EQ(second.code, cli::DONE) << second.out << second.err;
    const auto again = second.json();
    EXPECT_EQ(again["changed"], false);
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["userCreated"], false);
    EXPECT_EQ(again["user"], "bridge");
    EXPECT_EQ(again["previousUser"], "bridge");
    EXPECT_EQ(again["filesChanged"], nlohmann::json::array());
    EXPECT_EQ(again["recorderRequests"], nlohmann::json::array());
    EXPECT_THAT(second.codes(), Contains("ALREADY_CONFIGURED"));
    EXPECT_THAT(second.codes(), Not(Contains("FILE_UPDATED")));
    // Only the bridge user's sign-in reached the recorder; the file kept its bytes and its time.
    const std::vector<std::string> requests = site->requests();
    ASSERT_GT(requests.size(), requestsBefore);
    EXPECT_THAT(
        std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore), requests.end()),
        Each(StartsWith("GET ")));
    EXPECT_EQ(site->readFile(CONFIG), config);
    EXPECT_EQ(site->modified(CONFIG), written);
    EXPECT_EQ(site->users().size(), 1u);

    // In text, the last line says so.
    std::vector<std::string> words = configure();
    words.pop_back(); // --json
    const Ran text = run(words);
    EXPECT_EQ(text.code, cli::DONE) << text.err;
    EXPECT_THAT(text.out, HasSubstr("info: Nothing was changed.\n"));
}

TEST_F(ConsoleRun, ConfigureForAnotherUserGoesOnAndNamesTheUserBefore) {
    ASSERT_EQ(run(configure()).code, cli::DONE);
    std::vector<std::string> words = configure();
    *std::find(words.begin(), words.end(), "BridgeRole") = "SecondRole";
    *std::find(words.begin(), words.end(), "bridge") = "second";
    const Ran other = run(words);
    ASSERT_EQ(other.code, cli::DONE) << other.out << other.err;
    const auto result = other.json();
    EXPECT_EQ(result["changed"], true);
    EXPECT_EQ(result["user"], "second");
    EXPECT_EQ(result["previousUser"], "bridge");
    EXPECT_THAT(site->readFile(CONFIG), HasSubstr("value=\"second\""));

    // A role name already taken: the run fails, and says so by its code.
    std::vector<std::string> taken = configure();
    *std::find(taken.begin(), taken.end(), "bridge") = "third";
    const Ran refused = run(taken);
    EXPECT_EQ(refused.code, cli::FAILED);
    EXPECT_THAT(refused.codes(), Contains("ROLE_EXISTS"));
    EXPECT_THAT(site->readFile(CONFIG), HasSubstr("value=\"second\""));
}

// "Already configured" only when it is proven: the administrator is accepted, the bridge password given is the one
// Daskel holds, and Daskel's bridge user signs in with it.
TEST_F(ConsoleRun, ConfigureConvergesOnlyOnProof) {
    ASSERT_EQ(run(configure()).code, cli::DONE);
    const std::string config = site->readFile(CONFIG);

    // A wrong administrator fails the run, however well the bridge signs in.
    const Ran wrongAdmin = run(configure(), "wrong-password");
    EXPECT_EQ(wrongAdmin.code, cli::FAILED) << wrongAdmin.out;
    // The stand-in refuses as the recorder does. The window shows the failure twice (dialog, then snackbar); the
    // result holds it once, as an error.
    EXPECT_EQ(wrongAdmin.codes(), std::vector<std::string>{"FORBIDDEN"});
    EXPECT_EQ(wrongAdmin.json()["messages"][0]["kind"], "error");
    EXPECT_THAT(wrongAdmin.codes(), Not(Contains("ALREADY_CONFIGURED")));
    EXPECT_EQ(wrongAdmin.json()["ok"], false);

    // Another bridge password is a rotation: not "already configured". The recorder cannot give the user a new
    // password, so the run goes on, is refused on the role it would make, and says what to do.
    const Ran rotated = run(configure(), {}, "An0ther-secret");
    EXPECT_EQ(rotated.code, cli::FAILED) << rotated.out;
    EXPECT_THAT(rotated.codes(), Contains("BRIDGE_PASSWORD_CHANGED"));
    EXPECT_THAT(rotated.codes(), Contains("ROLE_EXISTS"));
    EXPECT_THAT(rotated.codes(), Not(Contains("ALREADY_CONFIGURED")));
    EXPECT_THAT(rotated.out, Not(HasSubstr("An0ther-secret")));
    EXPECT_THAT(rotated.out, Not(HasSubstr(BRIDGE_PASSWORD)));
    EXPECT_EQ(site->readFile(CONFIG), config);
    // With a new role and user the rotation goes through, and the next run with that password converges.
    std::vector<std::string> renamed = configure();
    *std::find(renamed.begin(), renamed.end(), "BridgeRole") = "RotatedRole";
    *std::find(renamed.begin(), renamed.end(), "bridge") = "rotated";
    const Ran through = run(renamed, {}, "An0ther-secret");
    ASSERT_EQ(through.code, cli::DONE) << through.out;
    EXPECT_EQ(through.json()["userCreated"], true);
    EXPECT_THAT(site->readFile(CONFIG), HasSubstr("value=\"An0ther-secret\""));
    EXPECT_THAT(run(renamed, {}, "An0ther-secret").codes(), Contains("ALREADY_CONFIGURED"));

    // A recorder that lost the bridge user (replaced, reset): check says the bridge differs, and configure makes it
    // again rather than calling it done.
    site->server().reset();
    const Ran checked = run("check", {"--json"});
    EXPECT_EQ(checked.code, cli::CHECK_DIFFERS) << checked.out;
    const nlohmann::json findings = checked.json();
    bool bridgeDiffers = false;
    for (const auto& item : findings["items"])
        if (item["id"] == "bridge-settings") {
            bridgeDiffers = item["state"] == "differs";
            EXPECT_EQ(item["code"], "BRIDGE_USER_REFUSED");
            EXPECT_EQ(item["target"], CONFIG);
        }
    EXPECT_TRUE(bridgeDiffers) << checked.out;
    const Ran again = run(renamed, {}, "An0ther-secret");
    ASSERT_EQ(again.code, cli::DONE) << again.out;
    EXPECT_THAT(again.codes(), Contains("BRIDGE_USER_REFUSED"));
    EXPECT_EQ(again.json()["userCreated"], true);
    EXPECT_EQ(site->users().size(), 1u);
}

// A limit set whose restart failed is not in effect: the next run restarts the service (and only that), check
// says it differs until then.
TEST_F(ConsoleRun, AMemoryLimitTheServiceHasNotStartedWithIsStartedWith) {
    const int starts = site->serviceStarts();
    // What a "set" whose restart failed leaves: the parameters carry the tool's limit, the service runs with the
    // ones before.
    const Ran planned = run("reduce-memory", {"--json", "--dry-run"}, false);
    ASSERT_EQ(planned.code, cli::DONE) << planned.out;
    const std::string limit = std::to_string(planned.json()["memoryLimitMiB"].get<long long>());
    std::string parameters = site->appParameters();
    const std::size_t option = parameters.find("-Xmx4096m");
    ASSERT_NE(option, std::string::npos) << parameters;
    parameters.replace(option, 9, "-Xmx" + limit + "m");
    site->setParametersWithoutRestart(parameters);
    const Ran checked = run("check", {"--json"});
    const nlohmann::json findings = checked.json();
    std::string memoryState;
    for (const auto& item : findings["items"])
        if (item["id"] == "memory-limit") {
            memoryState = item["state"];
            EXPECT_EQ(item["code"], "MEMORY_LIMIT_NOT_IN_EFFECT");
            EXPECT_EQ(item["target"], RECORDER_SERVICE);
        }
    EXPECT_EQ(memoryState, "differs") << checked.out;
    EXPECT_EQ(checked.code, cli::CHECK_DIFFERS);

    const Ran restarted = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(restarted.code, cli::DONE) << restarted.out << restarted.err;
    const auto result = restarted.json();
    EXPECT_EQ(result["memoryLimitSet"], false);
    EXPECT_EQ(result["serviceRestarted"], true);
    EXPECT_EQ(result["changed"], true);
    EXPECT_THAT(restarted.codes(), Contains("MEMORY_LIMIT_RESTARTED"));
    EXPECT_EQ(site->serviceStarts(), starts + 1);
    EXPECT_EQ(site->appParameters(), parameters);

    const Ran settled = run("reduce-memory", {"--json"}, false);
    EXPECT_EQ(settled.json()["changed"], false);
    EXPECT_EQ(settled.json()["serviceRestarted"], false);
    EXPECT_EQ(site->serviceStarts(), starts + 1);
}

TEST_F(ConsoleRun, ReduceMemoryRunTwiceRestartsTheServiceOnce) {
    const int starts = site->serviceStarts();
    const Ran first = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(first.code, cli::DONE) << first.out << first.err;
    EXPECT_EQ(first.json()["memoryLimitSet"], true);
    EXPECT_EQ(first.json()["changed"], true);
    EXPECT_EQ(first.json()["previousMemoryLimitMiB"], 4096);
    EXPECT_EQ(site->serviceStarts(), starts + 1);
    const std::string parameters = site->appParameters();

    const Ran second = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(second.code, cli::DONE) << second.out << second.err;
    const auto again = second.json();
    EXPECT_EQ(again["memoryLimitSet"], false);
    EXPECT_EQ(again["changed"], false);
    EXPECT_EQ(again["memoryLimitMiB"], first.json()["memoryLimitMiB"]);
    EXPECT_EQ(again["previousMemoryLimitMiB"], first.json()["memoryLimitMiB"]);
    EXPECT_THAT(second.codes(), Contains("MEMORY_LIMIT_ALREADY_SET"));
    EXPECT_EQ(site->serviceStarts(), starts + 1);
    EXPECT_EQ(site->appParameters(), parameters);

    // A dry run on the converged machine would change nothing either.
    const Ran dry = run("reduce-memory", {"--json", "--dry-run"}, false);
    EXPECT_EQ(dry.code, cli::DONE);
    EXPECT_EQ(dry.json()["changed"], false);
    EXPECT_EQ(dry.json()["startParameters"], nlohmann::json::array());
}

TEST_F(ConsoleRun, CleanupWithNothingToTakeOutWritesNothing) {
    const Ran first = run("cleanup", {"--json"}, false);
    ASSERT_EQ(first.code, cli::DONE) << first.out << first.err;
    const auto times = std::make_pair(site->modified(CONFIG), site->modified(LOGGER));
    const std::string config = site->readFile(CONFIG);
    const std::string logger = site->readFile(LOGGER);

    const Ran second = run("cleanup", {"--json"}, false);
    ASSERT_EQ(second.code, cli::DONE) << second.out << second.err;
    EXPECT_EQ(second.json()["changed"], false);
    EXPECT_EQ(second.json()["filesChanged"], nlohmann::json::array());
    EXPECT_EQ(std::make_pair(site->modified(CONFIG), site->modified(LOGGER)), times);
    EXPECT_EQ(site->readFile(CONFIG), config);
    EXPECT_EQ(site->readFile(LOGGER), logger);
}

// Cleanup tells its failures in the snackbar alone; they are still failures, coded as such.
TEST_F(ConsoleRun, ACleanupFailureIsAnError) {
    site->writeFile(CONFIG, "<Config><CmnServ>");
    const Ran failed = run("cleanup", {"--json"}, false);
    EXPECT_EQ(failed.code, cli::FAILED) << failed.out;
    const nlohmann::json result = failed.json();
    const nlohmann::json& last = result["messages"].back();
    EXPECT_EQ(last["kind"], "error") << failed.out;
    EXPECT_EQ(last["code"], "CONFIGURATION_INCOMPLETE") << failed.out;
}

// A logger file without the bridge's entries keeps its form (declaration, LF line ends): nothing is taken out.
TEST_F(ConsoleRun, CleanupLeavesALoggerWithoutBridgeEntriesAsItIs) {
    const std::string otherLoggers = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<log4net>\n"
                                     "  <logger name=\"CmnServ.Other\">\n    <level value=\"INFO\"/>\n  </logger>\n"
                                     "</log4net>\n";
    site->writeFile(LOGGER, otherLoggers);
    const auto written = site->modified(LOGGER);
    const std::string config = site->readFile(CONFIG);
    const Ran cleaned = run("cleanup", {"--json"}, false);
    ASSERT_EQ(cleaned.code, cli::DONE) << cleaned.out << cleaned.err;
    EXPECT_EQ(cleaned.json()["changed"], false);
    EXPECT_EQ(site->readFile(LOGGER), otherLoggers);
    EXPECT_EQ(site->modified(LOGGER), written);
    EXPECT_EQ(site->readFile(CONFIG), config);
}

// A volume file at its disk's size but with LF line ends would be rewritten with CR LF: the dry run says what
// changes although no line does, in JSON and in text.
TEST_F(ConsoleRun, ADryRunNamesAChangeThatNoLineShows) {
    std::string lf = volumeFile('E', std::to_string(site->driveSize('E')));
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    site->writeFile(volumePath('E'), lf);
    const Ran dry = run("storage-target-size", {"--json", "--dry-run", "--yes"});
    ASSERT_EQ(dry.code, cli::DONE) << dry.out << dry.err;
    const nlohmann::json result = dry.json();
    bool named = false;
    for (const auto& diff : result["diffs"])
        if (diff["file"] == volumePath('E')) {
            EXPECT_EQ(diff["differences"], nlohmann::json::array({"line ends"})) << diff.dump();
            named = true;
        }
    EXPECT_TRUE(named) << dry.out;
    EXPECT_EQ(site->readFile(volumePath('E')), lf);

    const Ran text = run("storage-target-size", {"--dry-run", "--yes"});
    EXPECT_THAT(text.out, HasSubstr(volumePath('E') + ": no line changes; what would change: line ends\n"));
}

TEST_F(ConsoleRun, StorageTargetSizeLeavesVolumesAtTheirSizeAloneAndAlwaysAsksTheRecorder) {
    const Ran first = run("storage-target-size", {"--yes", "--json"});
    ASSERT_EQ(first.code, cli::DONE) << first.out << first.err;
    EXPECT_EQ(first.json()["filesChanged"].size(), 2u);
    const auto times = std::make_pair(site->modified(volumePath('E')), site->modified(volumePath('F')));

    const Ran second = run("storage-target-size", {"--yes", "--json"});
    ASSERT_EQ(second.code, cli::DONE) << second.out << second.err;
    const auto again = second.json();
    EXPECT_EQ(again["filesChanged"], nlohmann::json::array());
    EXPECT_EQ(again["volumes"].size(), 2u);
    // The removal is a request the recorder gets every time.
    ASSERT_EQ(again["recorderRequests"].size(), 1u);
    EXPECT_EQ(again["recorderRequests"][0]["method"], "DELETE");
    EXPECT_EQ(again["changed"], true);
    EXPECT_EQ(std::make_pair(site->modified(volumePath('E')), site->modified(volumePath('F'))), times);
}

TEST_F(ConsoleRun, CheckSaysWhetherTheMachineIsAsTheToolSetsIt) {
    const Ran fresh = run("check", {"--json"});
    EXPECT_EQ(fresh.code, cli::CHECK_DIFFERS) << fresh.out;
    EXPECT_EQ(fresh.json()["changed"], false);

    ASSERT_EQ(run(configure()).code, cli::DONE);
    ASSERT_EQ(run("reduce-memory", {}, false).code, cli::DONE);
    ASSERT_EQ(run("storage-target-size", {"--yes"}).code, cli::DONE);
    const Ran done = run("check", {"--json"});
    EXPECT_EQ(done.code, cli::DONE) << done.out;
    const nlohmann::json findings = done.json(); // a range over a member of a temporary would outlive it
    for (const auto& item : findings["items"])
        EXPECT_EQ(item["state"], "ok") << item.dump();

    const Ran unreachable = run(std::vector<std::string>{"check", "--address", "127.0.0.1", "--port", site->port(),
                                                         "--user", site->adminName(), "--json"},
                                "wrong-password");
    EXPECT_EQ(unreachable.code, cli::FAILED) << unreachable.out;
    // Each finding names its kind and what it is about; the refused administrator is coded as such.
    const nlohmann::json refused = unreachable.json();
    for (const auto& item : refused["items"])
        if (item["id"] == "recorder") {
            EXPECT_EQ(item["target"], "127.0.0.1 port " + site->port());
            EXPECT_EQ(item["state"], "failed");
            EXPECT_EQ(item["code"], "FORBIDDEN");
        }
}

// Every verb's result, a dry run's and a usage error's among them, follows the schema (run() checks each), and
// --json-file holds the very result printed.
TEST_F(ConsoleRun, EveryResultFollowsTheSchema) {
    const QTemporaryDir folder;
    const std::string resultFile = QDir::toNativeSeparators(folder.filePath(QStringLiteral("r.json"))).toStdString();
    std::vector<std::string> dryConfigure = configure();
    dryConfigure.emplace_back("--dry-run");
    dryConfigure.emplace_back("--json-file");
    dryConfigure.push_back(resultFile);
    const Ran dry = run(dryConfigure);
    EXPECT_EQ(dry.code, cli::DONE) << dry.out << dry.err;
    EXPECT_EQ(dry.json()["changed"], true);
    EXPECT_EQ(dry.json()["filesThatWouldChange"], nlohmann::json::array({CONFIG}));
    // What it would ask the recorder for is listed apart from what was sent (nothing); only reads were sent, and
    // no message claims a change.
    EXPECT_EQ(dry.json()["recorderRequestsThatWouldBeSent"].size(), 2u);
    EXPECT_EQ(dry.json()["recorderRequests"], nlohmann::json::array());
    EXPECT_THAT(dry.codes(), Contains("CONFIGURATION_WOULD_BE_UPDATED"));
    for (const char* claim : {"CONFIGURATION_UPDATED", "FILE_UPDATED", "ROLE_CREATED", "USER_CREATED"})
        EXPECT_THAT(dry.codes(), Not(Contains(claim)));
    EXPECT_THAT(site->requests(), Each(StartsWith("GET ")));
    std::ifstream written(resultFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), dry.out);

    // Each dry run says what would happen by codes of its own, never by the codes of a change made.
    const std::vector<std::pair<Ran, std::pair<const char*, const char*>>> dryRuns = {
        {run("cleanup", {"--json", "--dry-run"}, false), {"CLEANUP_WOULD_COMPLETE", "CLEANUP_COMPLETE"}},
        {run("reduce-memory", {"--json", "--dry-run"}, false), {"MEMORY_LIMIT_WOULD_BE_SET", "MEMORY_LIMIT_SET"}},
        {run("storage-target-size", {"--json", "--dry-run", "--yes"}),
         {"TARGET_SIZES_WOULD_BE_UPDATED", "TARGET_SIZES_UPDATED"}},
    };
    for (const auto& [ran, codes] : dryRuns) {
        EXPECT_EQ(ran.code, cli::DONE) << ran.out;
        EXPECT_THAT(ran.codes(), Contains(codes.first)) << ran.out;
        EXPECT_THAT(ran.codes(), Not(Contains(codes.second))) << ran.out;
    }
    EXPECT_EQ(run("prepare-storage-volume", {"--json", "--yes"}).code, cli::DONE);
    // Not a ProServer's folder layout on every machine: done or failed, its result has the same form.
    run("remove-assigned-devices", {"--json", "--yes"});
    // Declined without --yes and without a terminal.
    EXPECT_EQ(run("storage-target-size", {"--json"}).code, cli::DECLINED);

    const Ran usage = run(std::vector<std::string>{"configure", "--json", "--no-such-option"});
    EXPECT_EQ(usage.code, cli::USAGE);
    EXPECT_EQ(usage.json()["exitCode"], cli::USAGE);
    EXPECT_EQ(usage.codes(), std::vector<std::string>{"USAGE"});
    const Ran noVerb = run(std::vector<std::string>{"--json", "--bogus"});
    EXPECT_EQ(noVerb.code, cli::USAGE);
    EXPECT_EQ(noVerb.json()["verb"], nullptr);
}

std::string contentOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result printed never contradicts the exit code or the file: a file that cannot be written fails the run and
// says so; a refused command line, or a failure outside the command, still leaves its result in the file asked
// for; a link in the file's place is not written through.
TEST_F(ConsoleRun, TheResultAlwaysMatchesTheExitCode) {
    const QTemporaryDir folder;
    const auto inFolder = [&](const char* name) {
        return QDir::toNativeSeparators(folder.filePath(QString::fromLatin1(name))).toStdString();
    };

    const Ran lost = run("cleanup", {"--json", "--json-file", inFolder("missing-folder/r.json")}, false);
    EXPECT_EQ(lost.code, cli::FAILED);
    EXPECT_EQ(lost.json()["ok"], false) << lost.out;
    EXPECT_EQ(lost.json()["exitCode"], cli::FAILED);
    EXPECT_EQ(lost.codes().back(), "RESULT_NOT_WRITTEN");

    const std::string old = inFolder("old.json");
    std::ofstream(old, std::ios::binary) << "{\"ok\": true}";
    const Ran usage = run(std::vector<std::string>{"check", "--no-such-option", "--json-file", old});
    EXPECT_EQ(usage.code, cli::USAGE);
    const nlohmann::json kept = nlohmann::json::parse(contentOf(old));
    EXPECT_EQ(kept["exitCode"], cli::USAGE);
    EXPECT_EQ(schemaViolation(contentOf(old)), "");

    // The administrator's password read from an input that fails.
    FailingInputIo failing;
    const std::string unexpected = inFolder("unexpected.json");
    std::vector<std::string> words{"check"};
    for (const std::string& word : recorder())
        words.push_back(word);
    for (const char* word : {"--password-stdin", "--json", "--json-file"})
        words.emplace_back(word);
    words.push_back(unexpected);
    EXPECT_EQ(cli::runConsole(words, failing, &site->platform()), cli::FAILED);
    const nlohmann::json printed = nlohmann::json::parse(failing.printed());
    EXPECT_EQ(printed["exitCode"], cli::FAILED);
    EXPECT_EQ(printed["messages"][0]["code"], "UNEXPECTED");
    EXPECT_EQ(contentOf(unexpected), failing.printed());
    EXPECT_EQ(schemaViolation(failing.printed()), "");
}

// A link where the result file goes is refused, and what it points to stays as it was.
TEST_F(ConsoleRun, ALinkInPlaceOfTheResultFileIsNotWrittenThrough) {
    const QTemporaryDir folder;
    const auto inFolder = [&](const char* name) {
        return QDir::toNativeSeparators(folder.filePath(QString::fromLatin1(name))).toStdString();
    };
    const std::string target = inFolder("target.txt");
    std::ofstream(target, std::ios::binary) << "keep";
    const std::string link = inFolder("link.json");
    std::error_code made;
    std::filesystem::create_symlink(std::filesystem::u8path(target), std::filesystem::u8path(link), made);
    if (made)
        GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
    const Ran linked = run("cleanup", {"--json", "--json-file", link}, false);
    EXPECT_EQ(linked.code, cli::FAILED);
    EXPECT_EQ(linked.codes().back(), "RESULT_NOT_WRITTEN");
    EXPECT_EQ(contentOf(target), "keep");
}

// The JSON result is ASCII whatever the names hold, so no code page can garble it; read as JSON it is the same text.
TEST_F(ConsoleRun, TheResultIsAsciiWithEveryOtherCharacterEscaped) {
    std::vector<std::string> words = configure();
    *std::find(words.begin(), words.end(), "BridgeRole") = "Br\xC3\xBC"
                                                           "ckenRolle \xE6\xA9\x8B";
    const Ran made = run(words);
    ASSERT_EQ(made.code, cli::DONE) << made.out;
    EXPECT_TRUE(std::all_of(made.out.begin(), made.out.end(), [](char c) { return (c & 0x80) == 0; })) << made.out;
    EXPECT_THAT(made.out, HasSubstr("Br\\u00fcckenRolle \\u6a4b"));
    EXPECT_EQ(made.json()["role"], "Br\xC3\xBC"
                                   "ckenRolle \xE6\xA9\x8B");
}

// A word that is no option of the tool is never said back, even one that starts with "-": it may be a password.
TEST_F(ConsoleRun, OnlyTheToolsOwnOptionsAreNamedInARefusal) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--password", "-S3cret"}, std::vector<std::string>{"-S3cret"},
          std::vector<std::string>{"--S3cret=x"}}) {
        std::vector<std::string> words{"check"};
        for (const std::string& word : recorder())
            words.push_back(word);
        words.insert(words.end(), extra.begin(), extra.end());
        words.emplace_back("--json");
        const Ran refused = run(words);
        EXPECT_EQ(refused.code, cli::USAGE) << refused.out;
        EXPECT_THAT(refused.out + refused.err, Not(HasSubstr("S3cret")));
    }
    // A real option in the wrong place is named.
    std::vector<std::string> words{"check"};
    for (const std::string& word : recorder())
        words.push_back(word);
    for (const char* word : {"--role", "R", "--json"})
        words.emplace_back(word);
    const Ran misplaced = run(words);
    EXPECT_EQ(misplaced.code, cli::USAGE);
    EXPECT_THAT(misplaced.err, HasSubstr("--role"));
}

// The machine's system, but without administrator rights: how an unelevated prompt or a monitoring agent runs the
// console (Wine runs everything as administrator, so the refusal is shown through the platform).
class WithoutAdministratorRights : public SystemInfo {
public:
    explicit WithoutAdministratorRights(SystemInfo& machine) : machine_(machine) {}
    std::uint64_t totalPhysicalMemory() const override { return machine_.totalPhysicalMemory(); }
    void sleep(std::chrono::milliseconds duration) override { machine_.sleep(duration); }
    std::chrono::steady_clock::time_point now() const override { return machine_.now(); }
    std::string systemFolder() const override { return machine_.systemFolder(); }
    std::string computerName() const override { return machine_.computerName(); }
    bool runsAsAdministrator() const override { return false; }

private:
    SystemInfo& machine_;
};

// Without administrator rights, a verb that would change the computer is refused before anything is read or sent;
// check and a dry run read only and go ahead.
TEST_F(ConsoleRun, WithoutAdministratorRightsOnlyReadingRunsGoAhead) {
    Platform& machine = site->platform();
    WithoutAdministratorRights unelevated(machine.system);
    Platform platform{machine.files, machine.processes,  machine.services, machine.programs,
                      unelevated,    machine.executable, machine.text};
    const auto runAs = [&](std::vector<std::string> words) {
        StringIo io({{"HVDLK_PASSWORD", site->adminPassword()}, {"HVDLK_BRIDGE_PASSWORD", BRIDGE_PASSWORD}}, {});
        Ran ran;
        ran.code = cli::runConsole(words, io, &platform);
        ran.out = io.printed();
        ran.err = io.errors();
        EXPECT_EQ(schemaViolation(ran.out), "") << ran.out;
        return ran;
    };
    const std::vector<std::string> state{site->readFile(CONFIG), site->readFile(LOGGER), site->appParameters()};
    for (const std::vector<std::string>& words : {configure(), std::vector<std::string>{"cleanup", "--json"},
                                                  std::vector<std::string>{"reduce-memory", "--json"}}) {
        const Ran refused = runAs(words);
        EXPECT_EQ(refused.code, cli::FAILED) << words[0];
        EXPECT_EQ(refused.codes(), std::vector<std::string>{"NOT_ADMINISTRATOR"}) << refused.out;
        EXPECT_EQ(refused.json()["changed"], false);
    }
    EXPECT_TRUE(site->requests().empty());
    EXPECT_EQ((std::vector<std::string>{site->readFile(CONFIG), site->readFile(LOGGER), site->appParameters()}), state);

    std::vector<std::string> check{"check"};
    for (const std::string& word : recorder())
        check.push_back(word);
    check.emplace_back("--json");
    EXPECT_NE(runAs(check).code, cli::FAILED);
    EXPECT_EQ(runAs({"cleanup", "--json", "--dry-run"}).code, cli::DONE);
}

// ---- A run's time limit ----

// Streams whose alarms the test rings, whose process end is only noted, and whose input may be held: a run given
// up while it waits for a line of input.
class TimedIo : public StringIo {
public:
    using StringIo::StringIo;
    test::ManualAlarms alarms;
    std::promise<void> reading;
    std::promise<std::string> line;
    bool holdInput = false;
    std::optional<int> ended;

    std::unique_ptr<Alarm> alarm() override { return alarms.make(); }
    void endProcess(int code) override { ended = code; }
    std::optional<std::string> readLine(bool hidden, const std::string& prompt) override {
        if (!holdInput)
            return StringIo::readLine(hidden, prompt);
        reading.set_value();
        return line.get_future().get();
    }
    // Rings the run's limit: of the two alarms, the one set as the run began.
    void limitPasses() {
        for (std::size_t i = 0; i < alarms.count(); ++i)
            if (alarms.isSet(i))
                return alarms.ring(i);
        ADD_FAILURE() << "no time limit was set";
    }
    // Rings the grace period's end: the alarm set when the limit passed.
    void graceEnds() {
        std::size_t set = 0;
        for (std::size_t i = 0; i < alarms.count(); ++i)
            set += alarms.isSet(i) ? 1 : 0;
        ASSERT_EQ(set, 2u) << "the grace period starts when the limit passes";
        for (std::size_t i = 0; i < alarms.count(); ++i)
            alarms.ring(i); // the limit's alarm has rung already and rings no more
    }
};

TEST_F(ConsoleRun, ARunPastItsTimeLimitStopsWaitingForTheRecorderAndSaysSo) {
    site->server().holdRequests("/system/5.11/gc/force_collection");
    TimedIo io({{"HVDLK_PASSWORD", site->adminPassword()}}, {});
    std::vector<std::string> words{"prepare-storage-volume"};
    for (const std::string& word : recorder())
        words.push_back(word);
    for (const char* word : {"--yes", "--json", "--timeout", "600"})
        words.emplace_back(word);
    std::future<int> code =
        std::async(std::launch::async, [&] { return cli::runConsole(words, io, &site->platform()); });
    ASSERT_TRUE(site->server().waitUntilHeld());
    ASSERT_EQ(io.alarms.after(0) + io.alarms.after(1), std::chrono::seconds(600));
    io.limitPasses();
    // The run ends at once, its request still held by the recorder.
    ASSERT_EQ(code.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(code.get(), cli::FAILED);
    site->server().releaseHeld();
    const Ran ran{cli::FAILED, io.printed(), io.errors()};
    EXPECT_EQ(schemaViolation(ran.out), "") << ran.out;
    EXPECT_EQ(ran.codes().back(), "TIMEOUT") << ran.out;
    EXPECT_THAT(ran.json()["messages"].back()["text"].get<std::string>(), HasSubstr("--timeout 600 seconds"));
    EXPECT_EQ(ran.json()["ok"], false);
    EXPECT_FALSE(io.ended) << "the run ended by itself: the process was not ended for it";
    // The collection it asked for is in its record, which ends as stopped at its time limit.
    ASSERT_EQ(ran.json()["recorded"], true) << ran.out;
    std::vector<journal::Json> ended;
    for (const journal::Json& record : journal::readJournal(site->platform()).records)
        if (record["run"] == ran.json()["runId"].get<std::string>() && record["type"] == "run-ended")
            ended.push_back(record);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["exitCode"], cli::FAILED);
    EXPECT_EQ(ended[0]["failure"], "TIMEOUT");
}

TEST_F(ConsoleRun, ARunStillBusyAfterTheGracePeriodIsGivenUpWithItsResult) {
    TimedIo io({{"HVDLK_BRIDGE_PASSWORD", BRIDGE_PASSWORD}}, {});
    io.holdInput = true;
    const QTemporaryDir folder;
    const std::string file = QDir::toNativeSeparators(folder.filePath(QStringLiteral("r.json"))).toStdString();
    std::vector<std::string> words{"configure"};
    for (const std::string& word : recorder())
        words.push_back(word);
    for (const char* word : {"--role", "BridgeRole", "--bridge-user", "bridge", "--yes", "--password-stdin", "--json",
                             "--timeout", "30", "--json-file"})
        words.emplace_back(word);
    words.push_back(file);
    std::future<int> code =
        std::async(std::launch::async, [&] { return cli::runConsole(words, io, &site->platform()); });
    io.reading.get_future().wait(); // stuck where nothing can stop it
    io.limitPasses();
    io.graceEnds();
    ASSERT_EQ(io.ended, std::optional<int>(cli::FAILED));
    const std::string givenUp = io.printed();
    EXPECT_EQ(schemaViolation(givenUp), "") << givenUp;
    const nlohmann::json result = nlohmann::json::parse(givenUp);
    EXPECT_EQ(result["messages"].size(), 1u);
    EXPECT_EQ(result["messages"][0]["code"], "TIMEOUT");
    EXPECT_EQ(result["exitCode"], cli::FAILED);
    // It only waited at the prompt: its journal shows no change begun.
    EXPECT_EQ(result["changed"], false);
    EXPECT_EQ(result["recorded"], false);
    ASSERT_TRUE(result.contains("runId")) << givenUp;
    EXPECT_FALSE(result["runId"].get<std::string>().empty());
    EXPECT_EQ(contentOf(file), givenUp);

    // The stuck step returns at last: the run goes on, stopped, and writes nothing more, nor changes anything.
    const std::size_t requestsBefore = site->requests().size();
    io.line.set_value(site->adminPassword());
    EXPECT_EQ(code.get(), cli::FAILED);
    EXPECT_EQ(io.printed(), givenUp);
    EXPECT_EQ(contentOf(file), givenUp);
    for (const journal::Json& record : journal::readJournal(site->platform()).records)
        EXPECT_NE(record["run"], result["runId"].get<std::string>()) << "a change after the run was given up";
    for (std::size_t at = requestsBefore; at < site->requests().size(); ++at)
        EXPECT_THAT(site->requests()[at], StartsWith("GET ")) << "a change after the run was given up";
}

TEST_F(ConsoleRun, ATimeLimitIsAWholeNumberOfSeconds) {
    for (const char* value : {"0", "-5", "abc", "1.5", "2678401", "99999999999999999999", ""}) {
        std::vector<std::string> words{"check"};
        for (const std::string& word : recorder())
            words.push_back(word);
        for (const char* word : {"--json", "--timeout", value})
            words.emplace_back(word);
        const Ran ran = run(words);
        EXPECT_EQ(ran.code, cli::USAGE) << value;
        EXPECT_THAT(ran.json()["messages"][0]["text"].get<std::string>(), HasSubstr("--timeout")) << value;
    }
    const Ran inTime = run("check", {"--json", "--timeout", "2678400"});
    EXPECT_NE(inTime.code, cli::USAGE) << inTime.out;
    // A run that ends in time is not touched by its limit.
    const Ran memory = run("reduce-memory", {"--json", "--timeout", "30"}, false);
    EXPECT_EQ(memory.code, cli::DONE) << memory.out;
}

// Every verb may wait (on the recorder, on a service, on nssm restarting it, at a prompt) and takes a time limit.
TEST_F(ConsoleRun, EveryVerbTakesATimeLimit) {
    for (const commands::Command& command : commands::all()) {
        std::vector<std::string> words{command.verb};
        if (command.can(commands::Ability::ReachesRecorder))
            for (const std::string& word : recorder())
                words.push_back(word);
        for (const commands::Parameter& parameter : command.parameters)
            if (parameter.kind == commands::ParameterKind::Word)
                words.emplace_back("20261218T014452123Z-0a1b2c3d");
        words.emplace_back("--timeout");
        words.emplace_back("45");
        StringIo io({}, {});
        const cli::CommandLine read = cli::readCommandLine(words, io, site->platform());
        ASSERT_TRUE(read.options) << command.verb << ": " << io.errors();
        EXPECT_EQ(read.options->timeout, std::optional<std::chrono::seconds>(45)) << command.verb;
    }
}

// ---- The journal of changes ----

const std::string RECORDS = "C:\\ProgramData\\hvDlkConfigTool";
const std::string JOURNAL = RECORDS + "\\journal.jsonl";

// The records of one run, in the order they were written.
std::vector<nlohmann::json> recordsOf(const Site& site, const std::string& run) {
    std::vector<nlohmann::json> records;
    for (const journal::Json& record : journal::parse(site.readFile(JOURNAL)).records)
        // The removal of old copies may follow any run's end (on a machine that keeps its journal from test to
        // test, the Wine machine's, it does): housekeeping, not the run's changes.
        if (record["run"] == run && record["type"] != "copies-removed")
            records.push_back(nlohmann::json::parse(record.dump()));
    return records;
}

std::vector<std::string> typesOf(const std::vector<nlohmann::json>& records) {
    std::vector<std::string> types;
    for (const nlohmann::json& record : records)
        types.push_back(record["type"]);
    return types;
}

// Whether the journal follows its schema: "" when it does. On Linux scripts/check-journal reads it at once; Wine
// cannot start the host's Python, and there the records' form is left to the Linux run.
std::string journalViolation(const Site& site, int damaged = 0) {
#ifdef _WIN32
    (void)site;
    (void)damaged;
    return {};
#else
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("journal.jsonl"));
    std::ofstream(file.toStdString(), std::ios::binary) << site.readFile(JOURNAL);
    return validatorComplaint(QStringLiteral(HVDLK_CHECK_JOURNAL),
                              {QStringLiteral("--damaged"), QString::number(damaged), file});
#endif
}

#ifndef _WIN32
// The stand-in's events, a line each (time, source, kind, id, text), with the text's line ends and backslashes as
// they are.
std::string standInEvents(const Site& site) {
    const std::string logged = site.readFile("C:\\Windows\\eventlog\\Application.log");
    std::string events;
    for (const char* at = logged.c_str(); *at; ++at) {
        if (*at == '\\' && at[1] != 0) {
            ++at;
            events += *at == 'n' ? '\n' : *at == 'r' ? '\r' : *at;
        } else {
            events += *at;
        }
    }
    return events;
}
#endif

TEST_F(ConsoleRun, EveryRunThatChangesSomethingIsRecordedWithItsChanges) {
    const std::string original = site->readFile(CONFIG);
    const Ran configured = run(configure());
    ASSERT_EQ(configured.code, cli::DONE) << configured.out;
    const nlohmann::json result = configured.json();
    EXPECT_EQ(result["recorded"], true);
    const std::string id = result["runId"];
    const std::vector<nlohmann::json> records = recordsOf(*site, id);
    ASSERT_EQ(typesOf(records),
              (std::vector<std::string>{"run-started", "request-sending", "request-answered", "request-sending",
                                        "request-answered", "file-replacing", "file-replaced", "run-ended"}));
    const nlohmann::json& started = records[0];
    EXPECT_EQ(started["frontEnd"], "console");
    EXPECT_EQ(started["command"], "configure");
    EXPECT_EQ(started["time"], result["startTime"]);
    EXPECT_EQ(started["recorder"],
              (nlohmann::json{{"address", "127.0.0.1"}, {"port", site->port()}, {"administrator", site->adminName()}}));
    EXPECT_FALSE(started["account"].get<std::string>().empty());
    EXPECT_EQ(records[1]["what"], "role BridgeRole with its privileges");
    EXPECT_EQ(records[2]["failure"], nullptr);
    EXPECT_GE(records[2]["status"].get<int>(), 200);
    EXPECT_EQ(records[5]["path"], CONFIG);
    EXPECT_EQ(records[5]["sha256Before"], sha256Hex(original));
    EXPECT_EQ(records[5]["sha256After"], sha256Hex(site->readFile(CONFIG)));
    // The kept copies hold the bytes before and after, by their digest.
    EXPECT_EQ(site->readFile(RECORDS + "\\" + records[5]["keptBefore"].get<std::string>()), original);
    EXPECT_EQ(site->readFile(RECORDS + "\\" + records[5]["keptAfter"].get<std::string>()), site->readFile(CONFIG));
    EXPECT_EQ(records[6]["done"], true);
    EXPECT_EQ(records[7]["exitCode"], 0);
    EXPECT_EQ(records[7]["succeeded"], true);
    // No password anywhere in the journal (the Wine machine's administrator's password is one letter: any text
    // holds it).
    EXPECT_EQ(site->readFile(JOURNAL).find(BRIDGE_PASSWORD), std::string::npos);
    if (site->adminPassword().size() >= 8) {
        EXPECT_EQ(site->readFile(JOURNAL).find(site->adminPassword()), std::string::npos);
    }

    // Runs that change nothing leave no trace: a converged run, a check, a dry run.
    const std::string journal = site->readFile(JOURNAL);
    for (const Ran& again :
         {run(configure()), run("check", {"--json"}), run("cleanup", {"--json", "--dry-run"}, false)}) {
        EXPECT_EQ(again.json()["recorded"], false) << again.out;
        EXPECT_FALSE(again.json()["runId"].get<std::string>().empty());
    }
    EXPECT_EQ(site->readFile(JOURNAL), journal);

    // The service's start parameters, before and after, and its restart.
    const std::string parameters = site->appParameters();
    const Ran memory = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(memory.code, cli::DONE) << memory.out;
    const std::vector<nlohmann::json> service = recordsOf(*site, memory.json()["runId"]);
    ASSERT_EQ(typesOf(service), (std::vector<std::string>{"run-started", "parameters-setting", "parameters-set",
                                                          "service-restarting", "service-restarted", "run-ended"}));
    EXPECT_EQ(service[1]["service"], RECORDER_SERVICE);
    EXPECT_EQ(service[1]["before"], parameters);
    EXPECT_EQ(service[1]["after"], site->appParameters());
    EXPECT_EQ(site->readFile(RECORDS + "\\" + service[1]["keptBefore"].get<std::string>()), parameters);
    EXPECT_EQ(service[4]["done"], true);
    EXPECT_EQ(journalViolation(*site), "");

#ifndef _WIN32
    // The event of each recorded run: its id, command, files and requests, no secret.
    const std::string events = standInEvents(*site);
    EXPECT_THAT(events, HasSubstr("\tInformation\t1000\tRun " + id + ": configure from the console by "));
    EXPECT_THAT(events, HasSubstr("Files replaced: " + CONFIG));
    EXPECT_THAT(events, HasSubstr("POST role BridgeRole with its privileges (20"));
    EXPECT_THAT(events, HasSubstr("Run " + memory.json()["runId"].get<std::string>() + ": reduce-memory"));
    EXPECT_THAT(events, HasSubstr("start parameters of " + RECORDER_SERVICE + " set"));
    EXPECT_EQ(events.find(BRIDGE_PASSWORD), std::string::npos);
#endif
}

TEST_F(ConsoleRun, EachCommandsRunIsRecordedWithItsOwnChanges) {
    ASSERT_EQ(run(configure()).code, cli::DONE);
    const std::vector<std::string> removal{"run-started", "request-sending", "request-answered", "run-ended"};
    struct Case {
        const char* verb;
        bool withRecorder;
        std::vector<std::string> types;
    };
    const std::vector<Case> cases = {
        {"storage-target-size",
         true,
         {"run-started", "request-sending", "request-answered", "file-replacing", "file-replaced", "file-replacing",
          "file-replaced", "run-ended"}},
        {"remove-assigned-devices", true, removal},
        // The collection's answer comes on the console's thread before the run ends.
        {"prepare-storage-volume", true, removal},
        {"cleanup",
         false,
         {"run-started", "file-replacing", "file-replaced", "file-replacing", "file-replaced", "run-ended"}},
    };
    for (const Case& c : cases) {
        const Ran ran = run(c.verb, {"--yes", "--json"}, c.withRecorder);
        ASSERT_EQ(ran.code, cli::DONE) << c.verb << ran.out;
        EXPECT_EQ(ran.json()["recorded"], true) << c.verb;
        const std::vector<nlohmann::json> records = recordsOf(*site, ran.json()["runId"]);
        EXPECT_EQ(typesOf(records), c.types) << c.verb;
        EXPECT_EQ(records.front()["command"], c.verb);
#ifndef _WIN32
        // Its event names the run, the command, and the files and requests it recorded.
        const std::string events = standInEvents(*site);
        const std::string id = ran.json()["runId"];
        EXPECT_THAT(events, HasSubstr("\tInformation\t1000\tRun " + id + ": " + c.verb + " from the console by "));
        for (const nlohmann::json& record : records) {
            std::string told;
            if (record["type"] == "file-replaced")
                told = record["path"];
            if (record["type"] == "request-answered")
                told = record["method"].get<std::string>() + " " + record["what"].get<std::string>();
            EXPECT_THAT(events, HasSubstr(told)) << c.verb;
        }
#endif
        for (const nlohmann::json& record : records)
            if (record["type"] == "request-answered") {
                EXPECT_EQ(record["failure"], nullptr) << c.verb << record.dump();
            }
    }
    EXPECT_EQ(journalViolation(*site), "");
}

// The machine's programs, with nssm's restart of the service held until the test lets it go: a child program that
// does not return, which nothing but the give-up ends.
class StuckRestart : public ChildPrograms {
public:
    explicit StuckRestart(ChildPrograms& machine) : machine_(machine) {}
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                    bool captureOutput) override {
        if (!arguments.empty() && arguments[0] == "restart") {
            entered.set_value();
            released.wait();
        }
        return machine_.run(program, arguments, captureOutput);
    }
    // The futures are taken before the run starts: the promise and its future are then used on a thread each.
    std::promise<void> entered;
    std::future<void> hasEntered = entered.get_future();
    std::promise<void> release;
    std::future<void> released = release.get_future();

private:
    ChildPrograms& machine_;
};

TEST_F(ConsoleRun, ARunGivenUpAtItsTimeLimitEndsItsRecordWithItsEvent) {
    Platform& machine = site->platform();
    StuckRestart stuck(machine.programs);
    Platform stuckMachine{machine.files,      machine.processes, machine.services, stuck,         machine.system,
                          machine.executable, machine.text,      machine.records,  machine.events};
    TimedIo io({}, {});
    const std::vector<std::string> words{"reduce-memory", "--json", "--timeout", "600"};
    std::future<int> code = std::async(std::launch::async, [&] { return cli::runConsole(words, io, &stuckMachine); });
    stuck.hasEntered.wait(); // the parameters are set; nssm restarts the service and does not return
    io.limitPasses();
    io.graceEnds();
    ASSERT_EQ(io.ended, std::optional<int>(cli::FAILED));
    const std::string givenUp = io.printed();
    EXPECT_EQ(schemaViolation(givenUp), "") << givenUp;
    const nlohmann::json result = nlohmann::json::parse(givenUp);
    EXPECT_EQ(result["messages"][0]["code"], "TIMEOUT");
    EXPECT_EQ(result["messages"].size(), 1u) << givenUp;
    EXPECT_EQ(result["changed"], true) << "the journal shows a change begun";
    EXPECT_EQ(result["recorded"], true);
    const std::string id = result["runId"];

    // Its record ends, as given up at its time limit, after the restart it began.
    const std::vector<nlohmann::json> records = recordsOf(*site, id);
    ASSERT_EQ(typesOf(records), (std::vector<std::string>{"run-started", "parameters-setting", "parameters-set",
                                                          "service-restarting", "run-ended"}));
    EXPECT_EQ(records.back()["exitCode"], cli::FAILED);
    EXPECT_EQ(records.back()["succeeded"], false);
    EXPECT_EQ(records.back()["failure"], "TIMEOUT");
#ifndef _WIN32
    const std::string events = standInEvents(*site);
    EXPECT_THAT(events, HasSubstr("\tWarning\t1001\tRun " + id + ": reduce-memory from the console by "));
    EXPECT_THAT(events, HasSubstr("exit code 1 (TIMEOUT)."));
#endif

    // nssm returns at last: the run goes on, stopped, and adds nothing to its record or its result.
    stuck.release.set_value();
    EXPECT_EQ(code.get(), cli::FAILED);
    EXPECT_EQ(io.printed(), givenUp);
    EXPECT_EQ(typesOf(recordsOf(*site, id)).size(), records.size());
    EXPECT_EQ(journalViolation(*site), "");
}

TEST_F(ConsoleRun, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyChange) {
    // A folder where the journal belongs, in the records folder as the tool makes it: nothing can be recorded there.
    site->platform().records->folder();
    site->removeFile(JOURNAL);
    site->writeFile(JOURNAL + "\\blocked", "the journal cannot be opened");
    const std::string config = site->readFile(CONFIG);
    const Ran refused = run(configure());
    site->removeFile(JOURNAL);
    EXPECT_EQ(refused.code, cli::FAILED) << refused.out;
    EXPECT_THAT(refused.codes(), Contains("JOURNAL_NOT_WRITTEN"));
    EXPECT_EQ(refused.json()["changed"], false);
    EXPECT_EQ(refused.json()["recorded"], false);
    EXPECT_EQ(site->readFile(CONFIG), config);
    for (const std::string& request : site->requests())
        EXPECT_THAT(request, Not(StartsWith("POST"))) << "nothing was made on the recorder";
}

// Start parameters with a password inside a JDBC URL and after an option so named that begins with "-": every place
// that shows them (the dry run, the journal, history in both forms, the event) shows them masked.
TEST_F(ConsoleRun, SecretsInTheStartParametersAreMaskedWhereverTheyAreShown) {
    const std::string inUrl = "Jd8c-in-url";
    const std::string afterOption = "-Sm7p-after";
    site->setParametersWithoutRestart(site->appParameters() +
                                      " -Dspring.datasource.url=jdbc:sqlserver://h;user=a;password=" + inUrl +
                                      ";db=y -Dmail.password " + afterOption);
    std::vector<std::string> shown;

    const Ran preview = run("reduce-memory", {"--dry-run", "--json"}, false);
    ASSERT_EQ(preview.code, cli::DONE) << preview.out;
    ASSERT_EQ(preview.json()["startParameters"].size(), 1u) << preview.out;
    const std::string wouldBe = preview.json()["startParameters"][0]["parameters"];
    EXPECT_THAT(wouldBe, HasSubstr("jdbc:sqlserver://h;user=a;password=********;db=y -Dmail.password ********"));
    shown.push_back(preview.out + preview.err);

    const Ran reduced = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(reduced.code, cli::DONE) << reduced.out;
    const std::string id = reduced.json()["runId"];
    shown.push_back(site->readFile(JOURNAL));
    const Ran history = run({"history", id, "--json"});
    ASSERT_EQ(history.code, cli::DONE) << history.out;
    ASSERT_EQ(history.json()["run"]["startParameters"].size(), 1u) << history.out;
    const nlohmann::json change = history.json()["run"]["startParameters"][0];
    EXPECT_EQ(change["after"], wouldBe);
    EXPECT_THAT(change["before"].get<std::string>(), HasSubstr("password=********;db=y -Dmail.password ********"));
    shown.push_back(history.out);
    const Ran historyText = run({"history", id});
    EXPECT_THAT(historyText.out, HasSubstr("password=********;db=y -Dmail.password ********"));
    shown.push_back(historyText.out + historyText.err);
#ifndef _WIN32
    shown.push_back(standInEvents(*site));
#endif
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find(inUrl), std::string::npos) << text;
        EXPECT_EQ(text.find(afterOption), std::string::npos) << text;
    }
}

TEST_F(ConsoleRun, ADamagedJournalLineIsPassedOverAndTheNextRunIsRecordedWhole) {
    ASSERT_EQ(run(configure()).code, cli::DONE);
    // A run cut short while it wrote its line.
    site->writeFile(JOURNAL, site->readFile(JOURNAL) + "{\"schemaVersion\":1,\"type\":\"run-st");
    const Ran cleanup = run("cleanup", {"--yes", "--json"}, false);
    ASSERT_EQ(cleanup.code, cli::DONE) << cleanup.out;
    const journal::Records read = journal::parse(site->readFile(JOURNAL));
    EXPECT_EQ(read.damaged.size(), 1u);
    EXPECT_EQ(typesOf(recordsOf(*site, cleanup.json()["runId"])).back(), "run-ended");
    EXPECT_EQ(journalViolation(*site, 1), "");
    // The Wine machine keeps its journal from test to test: the damage goes with this one.
    site->removeFile(JOURNAL);
}

TEST_F(ConsoleRun, ARestoreGivesBackTheExactBytesAndConverges) {
    const std::string original = site->readFile(CONFIG);
    const Ran configured = run(configure());
    ASSERT_EQ(configured.code, cli::DONE) << configured.out;
    const std::string id = configured.json()["runId"];
    const std::string written = site->readFile(CONFIG);

    // history lists it, newest first, and shows its diff with the bridge password masked.
    const Ran listed = run({"history", "--json"});
    ASSERT_EQ(listed.code, cli::DONE) << listed.out;
    ASSERT_FALSE(listed.json()["runs"].empty());
    EXPECT_EQ(listed.json()["runs"][0]["id"], id);
    EXPECT_EQ(listed.json()["runs"][0]["state"], "succeeded");
    const Ran shown = run({"history", id, "--json"});
    ASSERT_EQ(shown.code, cli::DONE) << shown.out;
    const std::string diff = shown.json()["run"]["diffs"][0]["diff"];
    EXPECT_THAT(diff, HasSubstr("+++ " + CONFIG));
    EXPECT_THAT(diff, HasSubstr("HvPasswords"));
    EXPECT_EQ(diff.find(BRIDGE_PASSWORD), std::string::npos);
    const Ran unknown = run({"history", "20000101T000000000Z-00000000", "--json"});
    EXPECT_EQ(unknown.json()["exitCode"], cli::FAILED);
    EXPECT_THAT(unknown.codes(), Contains("RUN_NOT_FOUND"));

    // A dry run shows what it would put back and changes nothing.
    const Ran preview = run({"restore", id, "--dry-run", "--json"});
    EXPECT_EQ(preview.code, cli::DONE) << preview.out;
    EXPECT_THAT(preview.codes(), Contains("FILE_WOULD_BE_RESTORED"));
    EXPECT_EQ(preview.json()["filesThatWouldChange"], nlohmann::json::array({CONFIG}));
    EXPECT_EQ(site->readFile(CONFIG), written);

    const Ran restored = run({"restore", id, "--yes", "--json"});
    ASSERT_EQ(restored.code, cli::DONE) << restored.out;
    EXPECT_EQ(site->readFile(CONFIG), original) << "the file's exact bytes from before the run";
    EXPECT_THAT(restored.codes(), Contains("FILE_RESTORED"));
    // What it cannot take back is said: the role and user made on the recorder.
    EXPECT_THAT(restored.codes(), Contains("NOT_RESTORABLE"));
    EXPECT_EQ(restored.json()["recorded"], true) << "a restore is a run of its own, and can be taken back";
    const std::vector<nlohmann::json> records = recordsOf(*site, restored.json()["runId"]);
    EXPECT_EQ(records[0]["restores"], id);
    EXPECT_EQ(records[0]["command"], "restore");

    const Ran again = run({"restore", id, "--yes", "--json"});
    EXPECT_EQ(again.code, cli::DONE) << again.out;
    EXPECT_EQ(again.json()["changed"], false);
    EXPECT_THAT(again.codes(), Contains("ALREADY_RESTORED"));
    EXPECT_EQ(again.json()["recorded"], false);

    // The restore taken back in turn: the configured bytes again.
    const Ran undone = run({"restore", restored.json()["runId"].get<std::string>(), "--yes", "--json"});
    EXPECT_EQ(undone.code, cli::DONE) << undone.out;
    EXPECT_EQ(site->readFile(CONFIG), written);
    EXPECT_EQ(journalViolation(*site), "");
}

TEST_F(ConsoleRun, AFileChangedSinceTheRunIsNotOverwrittenWithoutForce) {
    const std::string original = site->readFile(CONFIG);
    const Ran configured = run(configure());
    ASSERT_EQ(configured.code, cli::DONE) << configured.out;
    const std::string id = configured.json()["runId"];
    const std::string edited = site->readFile(CONFIG) + "<!-- changed by hand -->\n";
    site->writeFile(CONFIG, edited);

    const Ran refused = run({"restore", id, "--yes", "--json"});
    EXPECT_EQ(refused.code, cli::FAILED) << refused.out;
    EXPECT_THAT(refused.codes(), Contains("CHANGED_SINCE"));
    EXPECT_EQ(site->readFile(CONFIG), edited);

    const Ran forced = run({"restore", id, "--force", "--yes", "--json"});
    EXPECT_EQ(forced.code, cli::DONE) << forced.out;
    EXPECT_EQ(site->readFile(CONFIG), original);
}

TEST_F(ConsoleRun, ARestoreOfTheMemoryLimitPutsBackTheStartParametersAndRestartsOnlyWhenAsked) {
    const std::string parameters = site->appParameters();
    const Ran memory = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(memory.code, cli::DONE) << memory.out;
    const int starts = site->serviceStarts();

    const Ran restored = run({"restore", memory.json()["runId"].get<std::string>(), "--yes", "--json"});
    ASSERT_EQ(restored.code, cli::DONE) << restored.out;
    EXPECT_EQ(site->appParameters(), parameters);
    EXPECT_EQ(restored.json()["changed"], true);
    EXPECT_THAT(restored.codes(), Contains("PARAMETERS_RESTORED"));
    EXPECT_EQ(site->serviceStarts(), starts) << "a restart interrupts recording: only with --restart";

    const Ran withRestart = run({"restore", memory.json()["runId"].get<std::string>(), "--restart", "--yes", "--json"});
    EXPECT_THAT(withRestart.codes(), Contains("ALREADY_RESTORED"));
}

// ---- What the records are trusted with ----

// Records someone else added to the journal, in its own form: a run with its changes and, unless told, its end.
std::string forgedRun(const std::string& id, std::vector<nlohmann::json> changes, bool ended = true) {
    const auto stamped = [&](nlohmann::json record) {
        record["schemaVersion"] = 1;
        record["run"] = id;
        record["time"] = "2026-12-18T00:00:00.000Z";
        return record.dump() + "\n";
    };
    std::string lines = stamped({{"type", "run-started"},
                                 {"computer", "SERVER"},
                                 {"account", "SERVER\\someone"},
                                 {"frontEnd", "console"},
                                 {"command", "configure"},
                                 {"toolVersion", "1.0.0.25"},
                                 {"recorder", nullptr}});
    for (nlohmann::json& change : changes)
        lines += stamped(std::move(change));
    if (ended)
        lines += stamped({{"type", "run-ended"}, {"exitCode", 0}, {"succeeded", true}});
    return lines;
}

// A kept copy laid in the records folder as if the tool had kept it: named by its digest, unless named otherwise.
std::string plantCopy(Site& site, const std::string& bytes, std::string name = {}) {
    if (name.empty())
        name = sha256Hex(bytes) + ".kept";
    site.writeFile(RECORDS + "\\" + name, bytes);
    return name;
}

// The journal as a test found it, given back when the test ends: the Wine machine keeps it from test to test.
class KeptJournal {
public:
    explicit KeptJournal(Site& site) : site_(site) {
        site_.platform().records->folder();
        try {
            saved_ = site_.readFile(JOURNAL);
        } catch (const std::exception&) {
        }
    }
    ~KeptJournal() { site_.writeFile(JOURNAL, saved_); }
    void append(const std::string& lines) {
        std::string now;
        try {
            now = site_.readFile(JOURNAL);
        } catch (const std::exception&) {
        }
        site_.writeFile(JOURNAL, now + lines);
    }

private:
    Site& site_;
    std::string saved_;
};

TEST_F(ConsoleRun, ARestoreWritesOnlyTheFilesTheToolManagesWhateverARecordNames) {
    KeptJournal journal(*site);
    // A library of the system's folder that is no file of the tool's (a name of the test's own: the Wine machine's
    // system libraries are the ones its programs load).
    const std::string library = "C:\\Windows\\System32\\hvdlk-test-library.dll";
    site->writeFile(library, "the system's own library");
    const std::string planted = "a library someone wants loaded";
    const std::string copy = plantCopy(*site, planted);
    const nlohmann::json replacing{{"type", "file-replacing"},
                                   {"path", library},
                                   {"sha256Before", sha256Hex(planted)},
                                   {"sha256After", sha256Hex("the system's own library")},
                                   {"keptBefore", copy},
                                   {"keptAfter", nullptr}};
    const nlohmann::json replaced{{"type", "file-replaced"}, {"path", library}, {"done", true}};

    // A run of its own that names the library.
    journal.append(forgedRun("20261218T000000000Z-0000f00d", {replacing, replaced}));
    const Ran forged = run({"restore", "20261218T000000000Z-0000f00d", "--force", "--yes", "--json"});
    EXPECT_EQ(forged.code, cli::FAILED) << forged.out;
    EXPECT_THAT(forged.codes(), Contains("NOT_RESTORABLE"));
    EXPECT_THAT(forged.out, HasSubstr("hvdlk-test-library.dll"));
    EXPECT_EQ(site->readFile(library), "the system's own library");

    // Records added under a genuine run's id after its end: passed over, and the run restored as it was.
    const std::string original = site->readFile(CONFIG);
    const Ran configured = run(configure());
    ASSERT_EQ(configured.code, cli::DONE) << configured.out;
    const std::string id = configured.json()["runId"];
    journal.append(forgedRun(id, {replacing, replaced}).substr(forgedRun(id, {}, false).size()));
    const Ran restored = run({"restore", id, "--force", "--yes", "--json"});
    EXPECT_EQ(restored.code, cli::DONE) << restored.out;
    EXPECT_THAT(restored.codes(), Contains("JOURNAL_DAMAGED"));
    EXPECT_EQ(site->readFile(CONFIG), original);
    EXPECT_EQ(site->readFile(library), "the system's own library");
    EXPECT_EQ(run({"history", "--json"}).json()["exitCode"], cli::DONE);
    site->removeFile(library);
}

TEST_F(ConsoleRun, AKeptCopyCountsOnlyWhenItIsInTheFolderAndItsBytesAreItsName) {
    KeptJournal journal(*site);
    const std::string written = site->readFile(CONFIG) + "<!-- written by the run -->\n";
    const std::string outside = "C:\\Users\\Public\\planted.kept";
    const std::string wanted = "<Configuration>planted</Configuration>";
    site->writeFile(outside, wanted);
    site->writeFile(CONFIG, written);
    struct Case {
        const char* what;
        std::string copy;
    };
    const std::vector<Case> cases{
        {"a name that leaves the folder", "..\\..\\Users\\Public\\planted.kept"},
        {"a name that is no digest", "planted.kept"},
        {"the digest's name over other bytes", plantCopy(*site, "other bytes", sha256Hex(wanted) + ".kept")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "20261218T000000000Z-0000c0" + std::to_string(++n) + "0";
        journal.append(forgedRun(id, {{{"type", "file-replacing"},
                                       {"path", CONFIG},
                                       {"sha256Before", sha256Hex(wanted)},
                                       {"sha256After", sha256Hex(written)},
                                       {"keptBefore", c.copy},
                                       {"keptAfter", nullptr}},
                                      {{"type", "file-replaced"}, {"path", CONFIG}, {"done", true}}}));
        const Ran refused = run({"restore", id, "--yes", "--json"});
        EXPECT_EQ(refused.code, cli::FAILED) << c.what << refused.out;
        EXPECT_THAT(refused.codes(), Contains("NOT_RESTORABLE")) << c.what;
        EXPECT_EQ(site->readFile(CONFIG), written) << c.what;
    }
    site->removeFile(outside);
}

TEST_F(ConsoleRun, StartParametersGoBackOnlyThroughTheNssmThatDiscoveryFindsAndFromTheirOwnCopy) {
    KeptJournal journal(*site);
    const std::string original = site->appParameters();
    const Ran memory = run("reduce-memory", {"--json"}, false);
    ASSERT_EQ(memory.code, cli::DONE) << memory.out;
    const std::string reduced = site->appParameters();
    ASSERT_NE(reduced, original);

    // A copy planted under the name of the run's own: its bytes are not the name's, and nothing is set.
    const std::string id = memory.json()["runId"];
    const std::vector<nlohmann::json> records = recordsOf(*site, id);
    std::string copyOfBefore;
    for (const nlohmann::json& record : records)
        if (record["type"] == "parameters-setting")
            copyOfBefore = record["keptBefore"];
    ASSERT_FALSE(copyOfBefore.empty());
    plantCopy(*site, "-javaagent:C:\\Users\\Public\\agent.jar " + original, copyOfBefore);
    const Ran refused = run({"restore", id, "--force", "--yes", "--json"});
    EXPECT_EQ(refused.code, cli::FAILED) << refused.out;
    EXPECT_THAT(refused.codes(), Contains("NOT_RESTORABLE"));
    EXPECT_EQ(site->appParameters(), reduced);
    plantCopy(*site, original);

    // A record naming a program of its own: the parameters still go through the nssm discovery finds, and the
    // program named is never started (it does not even exist: starting it would fail the restore).
    const std::string forged = "20261218T000000000Z-0000beef";
    journal.append(forgedRun(forged, {{{"type", "parameters-setting"},
                                       {"service", RECORDER_SERVICE},
                                       {"program", "C:\\Users\\Public\\nssm.exe"},
                                       {"before", original},
                                       {"after", reduced},
                                       {"keptBefore", plantCopy(*site, original)},
                                       {"keptAfter", plantCopy(*site, reduced)}},
                                      {{"type", "parameters-set"}, {"service", RECORDER_SERVICE}, {"done", true}}}));
    const Ran preview = run({"restore", forged, "--dry-run", "--json"});
    EXPECT_EQ(preview.code, cli::DONE) << preview.out;
    const Ran restored = run({"restore", forged, "--yes", "--json"});
    EXPECT_EQ(restored.code, cli::DONE) << restored.out;
    EXPECT_EQ(site->appParameters(), original);

    // A record naming another service: not the recorder's, and nothing is set.
    site->setParametersWithoutRestart(reduced);
    const std::string other = "20261218T000000000Z-0000cafe";
    journal.append(forgedRun(other, {{{"type", "parameters-setting"},
                                      {"service", "Spooler"},
                                      {"program", "C:\\Users\\Public\\nssm.exe"},
                                      {"before", original},
                                      {"after", reduced},
                                      {"keptBefore", plantCopy(*site, original)},
                                      {"keptAfter", plantCopy(*site, reduced)}}}));
    const Ran notOurs = run({"restore", other, "--force", "--yes", "--json"});
    EXPECT_EQ(notOurs.code, cli::FAILED) << notOurs.out;
    EXPECT_THAT(notOurs.codes(), Contains("NOT_RESTORABLE"));
    EXPECT_EQ(site->appParameters(), reduced);
    site->setParametersWithoutRestart(original);
}

// The machine's program, but run from a folder that ordinary users may write in.
class ExposedExecutable : public Executable {
public:
    ExposedExecutable(Executable& machine, std::string folder) : machine_(machine), folder_(std::move(folder)) {}
    std::optional<FileVersion> fileVersion(const std::string& path) const override {
        return machine_.fileVersion(path);
    }
    void enableDarkTitleBar(std::uintptr_t window) override { machine_.enableDarkTitleBar(window); }
    std::string ownFolder() const override { return folder_; }
    std::string othersWhoMayWrite(const std::string& folder) const override {
        return folder == folder_ ? "BUILTIN\\Users (S-1-5-32-545)" : "";
    }

private:
    Executable& machine_;
    std::string folder_;
};

TEST_F(ConsoleRun, EveryRunAsAdministratorFromAFolderOthersMayWriteInCarriesTheWarning) {
    Platform& machine = site->platform();
    ExposedExecutable exposed(machine.executable, "C:\\Tools\\hvDlkConfigTool");
    Platform fromThere = machine.with(exposed);
    for (const bool writable : {true, false}) {
        for (std::vector<std::string> words : {configure(), std::vector<std::string>{"check", "--json"}}) {
            if (words[0] == "check")
                words.insert(words.end(), {"--address", "127.0.0.1", "--port", site->port(), "--user", "admin"});
            StringIo io({{"HVDLK_PASSWORD", site->adminPassword()}, {"HVDLK_BRIDGE_PASSWORD", BRIDGE_PASSWORD}}, {});
            cli::runConsole(words, io, writable ? &fromThere : &machine);
            Ran ran;
            ran.out = io.printed();
            EXPECT_EQ(schemaViolation(ran.out), "") << ran.out;
            if (writable) {
                EXPECT_THAT(ran.codes(), Contains("PROGRAM_FOLDER_WRITABLE")) << words[0];
                EXPECT_THAT(ran.out, HasSubstr("C:\\\\Tools\\\\hvDlkConfigTool by BUILTIN\\\\Users")) << ran.out;
            } else {
                EXPECT_THAT(ran.codes(), Not(Contains("PROGRAM_FOLDER_WRITABLE"))) << words[0];
            }
        }
    }
}

// The machine's records, but with the folder's check answering as the test says: how a run meets a folder that
// someone else made, on each system (Wine keeps no access lists to make one with).
class CheckedRecords : public RecordStore {
public:
    CheckedRecords(RecordStore& machine, std::string takenBack, bool unsafe)
        : machine_(machine), takenBack_(std::move(takenBack)), unsafe_(unsafe) {}
    RecordsFolder checkedFolder() override {
        if (unsafe_)
            throw PlatformError("The tool's records folder is not safe to use: it gives access to BUILTIN\\Users",
                                PlatformError::Kind::Unsafe);
        RecordsFolder folder = machine_.checkedFolder();
        folder.takenBack = takenBack_;
        return folder;
    }
    void withJournal(const std::string& path, const std::function<void(LockedJournal&)>& step) override {
        machine_.withJournal(path, step);
    }
    std::optional<std::string> readCopy(const std::string& path) override { return machine_.readCopy(path); }
    void writeCopy(const std::string& path, std::string_view bytes) override { machine_.writeCopy(path, bytes); }
    void removeFile(const std::string& path) override { machine_.removeFile(path); }

private:
    RecordStore& machine_;
    std::string takenBack_;
    bool unsafe_;
};

TEST_F(ConsoleRun, ARunMeetsAnUnsafeRecordsFolderBeforeAnyChangeAndSaysWhenItTookOneBack) {
    Platform& machine = site->platform();
    const auto runOn = [&](RecordStore& records, const std::vector<std::string>& words) {
        Platform platform = machine.with(&records);
        StringIo io({{"HVDLK_PASSWORD", site->adminPassword()}, {"HVDLK_BRIDGE_PASSWORD", BRIDGE_PASSWORD}}, {});
        Ran ran;
        ran.code = cli::runConsole(words, io, &platform);
        ran.out = io.printed();
        EXPECT_EQ(schemaViolation(ran.out), "") << ran.out;
        return ran;
    };
    const std::string config = site->readFile(CONFIG);
    CheckedRecords unsafe(*machine.records, {}, true);
    const std::size_t requests = site->requests().size();
    const Ran refused = runOn(unsafe, configure());
    EXPECT_EQ(refused.code, cli::FAILED) << refused.out;
    EXPECT_THAT(refused.codes(), Contains("RECORDS_FOLDER_UNSAFE"));
    EXPECT_EQ(refused.json()["changed"], false);
    EXPECT_EQ(site->readFile(CONFIG), config);
    for (std::size_t i = requests; i < site->requests().size(); ++i) {
        EXPECT_THAT(site->requests()[i], Not(StartsWith("POST")));
    }
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"history", "--json"},
          std::vector<std::string>{"restore", "20261218T000000000Z-00000000", "--yes", "--json"}}) {
        const Ran read = runOn(unsafe, words);
        EXPECT_EQ(read.json()["exitCode"], cli::FAILED) << words[0];
        EXPECT_THAT(read.codes(), Contains("RECORDS_FOLDER_UNSAFE")) << words[0];
    }

    CheckedRecords takenBack(*machine.records, "The tool's records folder was found empty but open; taken back.",
                             false);
    const Ran configured = runOn(takenBack, configure());
    EXPECT_EQ(configured.code, cli::DONE) << configured.out;
    EXPECT_THAT(configured.codes(), Contains("RECORDS_FOLDER_TAKEN_BACK"));
    EXPECT_THAT(runOn(takenBack, {"history", "--json"}).codes(), Contains("RECORDS_FOLDER_TAKEN_BACK"));
}

#ifndef _WIN32
// The stand-in's records folder as someone else may have made it before the tool first ran.
TEST_F(ConsoleRun, ARecordsFolderSomeoneElseCouldWriteIsTakenBackWhenEmptyAndRefusedOtherwise) {
    const std::string folder = *posix::toHostPath(RECORDS);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        bool withFile;
        bool link;
    };
    // The refusals first: each leaves the machine as it was, so the next case's run meets its first change too.
    const std::vector<Case> cases{
        {"open to everyone, with a file in it", 0777, false, true, false},
        {"open to its group, with a file in it", 0770, false, true, false},
        {"another user's, with a file in it", 0700, true, true, false},
        {"a symbolic link to a folder of the tool's mode", 0700, false, false, true},
        {"open to everyone and empty", 0777, false, false, false},
    };
    const std::string config = site->readFile(CONFIG);
    for (const Case& c : cases) {
        if (c.otherOwner && !root)
            continue; // only root may give a folder to another user
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder + ".elsewhere");
        const std::string made = c.link ? folder + ".elsewhere" : folder;
        std::filesystem::create_directory(made);
        if (c.link)
            std::filesystem::create_directory_symlink(made, folder);
        if (c.withFile)
            std::ofstream(made + "/journal.jsonl") << "";
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(made.c_str(), 65534, 65534), 0);
        }
        const std::size_t requests = site->requests().size();
        const Ran ran = run(configure());
        const bool takenBack = !c.withFile && !c.link;
        if (takenBack) {
            EXPECT_EQ(ran.code, cli::DONE) << c.what << ran.out;
            EXPECT_THAT(ran.codes(), Contains("RECORDS_FOLDER_TAKEN_BACK")) << c.what;
            struct stat status {};
            ASSERT_EQ(::stat(folder.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u) << c.what;
            EXPECT_EQ(status.st_uid, ::geteuid()) << c.what;
            EXPECT_EQ(ran.json()["recorded"], true) << c.what;
            continue;
        }
        EXPECT_EQ(ran.code, cli::FAILED) << c.what << ran.out;
        EXPECT_THAT(ran.codes(), Contains("RECORDS_FOLDER_UNSAFE")) << c.what;
        EXPECT_EQ(ran.json()["changed"], false) << c.what;
        EXPECT_EQ(site->readFile(CONFIG), config) << c.what;
        for (std::size_t i = requests; i < site->requests().size(); ++i) {
            EXPECT_THAT(site->requests()[i], Not(StartsWith("POST"))) << c.what;
        }
        if (c.withFile) {
            EXPECT_EQ(std::filesystem::file_size(made + "/journal.jsonl"), 0u) << c.what << ": nothing written";
        }
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"history", "--json"},
              std::vector<std::string>{"restore", "20261218T000000000Z-00000000", "--yes", "--json"}}) {
            const Ran refused = run(words);
            EXPECT_EQ(refused.json()["exitCode"], cli::FAILED) << c.what << " " << words[0];
            EXPECT_THAT(refused.codes(), Contains("RECORDS_FOLDER_UNSAFE")) << c.what << " " << words[0];
        }
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, c.mode) << c.what << ": left as it was found";
    }
    std::filesystem::remove_all(folder + ".elsewhere");
}
#endif

// ---- The console's command line and its results, in this process on each system's machine ----

// What tests/cli ran as a process, for all that is not about the process itself (its environment, its terminal,
// its version resource): here the same words go to runConsole with the test's streams, on the demo machine and
// on the Wine machine alike.
class Cli : public ConsoleRun {
protected:
    // The words with the passwords in their variables unless `environment` says otherwise ("NAME=value", or "NAME"
    // to leave it unset), and `input` as standard input. No password is ever in what it prints.
    Ran cli(const std::vector<std::string>& words, const std::vector<std::string>& environment = {},
            const std::string& input = {}) {
        std::map<std::string, std::string> variables{{"HVDLK_PASSWORD", site->adminPassword()},
                                                     {"HVDLK_BRIDGE_PASSWORD", BRIDGE_PASSWORD}};
        for (const std::string& entry : environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos)
                variables.erase(entry);
            else
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        StringIo io(variables, input);
        Ran ran;
        ran.code = cli::runConsole(words, io, &site->platform());
        ran.out = io.printed();
        ran.err = io.errors();
        for (const std::string& secret : {site->adminPassword(), BRIDGE_PASSWORD}) {
            if (secret.size() > 2) {
                EXPECT_EQ(ran.out.find(secret), std::string::npos) << "a password on standard output:\n" << ran.out;
                EXPECT_EQ(ran.err.find(secret), std::string::npos) << "a password on standard error:\n" << ran.err;
            }
        }
        return ran;
    }
    std::vector<std::string> withRecorder(const char* verb, std::vector<std::string> options = {}) const {
        std::vector<std::string> words{verb};
        for (const std::string& word : recorder())
            words.push_back(word);
        words.insert(words.end(), options.begin(), options.end());
        return words;
    }
    std::vector<std::string> configureWords(std::vector<std::string> options = {}) const {
        return withRecorder("configure", [&] {
            std::vector<std::string> all{"--role", "BridgeRole", "--bridge-user", "bridge"};
            all.insert(all.end(), options.begin(), options.end());
            return all;
        }());
    }
    std::vector<std::string> methods() {
        std::vector<std::string> list;
        for (const auto& request : site->server().requests())
            list.push_back(request.method);
        return list;
    }
    // Every file a command may change, the service's start parameters and its starts.
    std::vector<std::string> machineState() const {
        std::vector<std::string> state;
        for (const std::string& path : {CONFIG, LOGGER, volumePath('E'), volumePath('F')})
            state.push_back(site->readFile(path));
        state.push_back(site->appParameters());
        state.push_back(std::to_string(site->serviceStarts()));
        return state;
    }
};

TEST_F(Cli, ConfigureCreatesTheBridgeUserAndWritesItIntoTheConfiguration) {
    const Ran run = cli(configureWords({"--yes", "--json"}));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const nlohmann::json result = run.json();
    EXPECT_EQ(result["verb"], "configure");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["role"], "BridgeRole");
    EXPECT_EQ(result["user"], "bridge");
    EXPECT_EQ(result["filesChanged"], nlohmann::json::array({CONFIG}));
    const nlohmann::json& last = result["messages"].back();
    EXPECT_EQ(last["kind"], "success");
    EXPECT_EQ(last["text"], "Updating Successful");
    EXPECT_THAT(site->users(), Contains(std::make_pair(std::string("bridge"), BRIDGE_PASSWORD)));
    const std::string config = site->readFile(CONFIG);
    EXPECT_THAT(config, HasSubstr("name=\"HvUsernames\" type=\"String\" value=\"bridge\""));
    EXPECT_EQ(bridgeSettingsIn(parseXmlDocument(config))->password, BRIDGE_PASSWORD);
}

TEST_F(Cli, ConfigureTellsEachMessageOnALineWithItsKind) {
    const Ran run = cli(configureWords({"--yes"}));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "info: Connection Successful\ninfo: Role Created\nsuccess: User added successfully\n"
                       "info: Updated " +
                           CONFIG + "\nsuccess: Updating Successful\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Cli, ConfigureWithRefusedCredentialsFailsOnStandardErrorAndChangesNothing) {
    const std::vector<std::string> before = machineState();
    const Ran run = cli(configureWords({"--yes"}), {"HVDLK_PASSWORD=wrong-password"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("error: An error occurred: "));
    EXPECT_EQ(machineState(), before);
    EXPECT_TRUE(site->users().empty()) << "a user was made";
}

TEST_F(Cli, ABridgePasswordTooShortFailsOnceInsteadOfAskingAgain) {
    const Ran run = cli(configureWords({"--yes", "--json"}), {"HVDLK_BRIDGE_PASSWORD=short"});
    EXPECT_EQ(run.code, 1);
    const nlohmann::json result = run.json();
    EXPECT_EQ(result["messages"].back()["text"], "Add New User Operation Aborted ");
    EXPECT_EQ(methods(), std::vector<std::string>{"GET"});
}

TEST_F(Cli, CleanupTakesTheBridgeOutAndAFolderGivenUpFrontAnswersTheFolderPrompt) {
    ASSERT_EQ(cli(configureWords({"--yes"})).code, 0);
    // The configuration moved where no search finds it: without its folder the command fails as when the
    // prompt is cancelled, with it the command goes on there.
    const std::string elsewhere = "C:\\ProgramData\\Morvane\\Elsewhere";
    site->writeFile(elsewhere + "\\VmsDaemonConfig.cfg", site->readFile(CONFIG));
    site->removeFile(CONFIG);
    const Ran without = cli({"cleanup"});
    EXPECT_EQ(without.code, 1);
    // A failure, told as one on standard error whichever way the window shows it.
    EXPECT_THAT(without.err, HasSubstr("error: VmsDaemonConfig.cfg file not found!"));

    const Ran run = cli({"cleanup", "--json", "--daskel-folder", elsewhere});
    ASSERT_EQ(run.code, 0) << run.out;
    const nlohmann::json result = run.json();
    EXPECT_EQ(result["filesChanged"].size(), 2u);
    EXPECT_EQ(result["messages"].back()["text"], "Cleanup complete.");
    EXPECT_THAT(site->readFile(elsewhere + "\\VmsDaemonConfig.cfg"), Not(HasSubstr("HvUsernames")));
    EXPECT_THAT(site->readFile(LOGGER), Not(HasSubstr("CmnServ.HvStorage.HvTimelineLoader")));
}

TEST_F(Cli, ReduceMemorySetsTheLimitAndRestartsTheService) {
    const int starts = site->serviceStarts();
    const Ran run = cli({"reduce-memory", "--json"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const nlohmann::json result = run.json();
    const long long limit = result["memoryLimitMiB"];
    EXPECT_GE(limit, 1500);
    EXPECT_EQ(result["service"], RECORDER_SERVICE);
    EXPECT_THAT(site->appParameters(), HasSubstr("-Xmx" + std::to_string(limit) + "m"));
    EXPECT_EQ(site->serviceStarts(), starts + 1);
}

TEST_F(Cli, ReduceMemoryWithoutNssmFails) {
    const std::string nssm = "C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm.exe";
    const std::string program = site->readFile(nssm);
    site->removeFile(nssm);
    const Ran run = cli({"reduce-memory"});
    // The machine's own program comes back for the tests after this one.
    site->writeFile(nssm, program);
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("error: An error occurred while updating memory usage: nssm.exe not found"));
}

TEST_F(Cli, StorageTargetSizeSetsEachVolumeToItsDisk) {
    const Ran run = cli(withRecorder("storage-target-size", {"--yes", "--json"}));
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const nlohmann::json volumes = run.json()["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]["file"], volumePath('E'));
    EXPECT_EQ(volumes[0]["targetSize"], std::to_string(site->driveSize('E')));
    EXPECT_EQ(volumes[1]["file"], volumePath('F'));
    EXPECT_EQ(volumes[1]["targetSize"], std::to_string(site->driveSize('F')));
    EXPECT_THAT(site->readFile(volumePath('E')),
                HasSubstr("<TargetSize>" + std::to_string(site->driveSize('E')) + "</TargetSize>"));
    EXPECT_EQ(methods().back(), "DELETE");
}

TEST_F(Cli, RecorderJobsSucceed) {
    for (const char* verb : {"remove-assigned-devices", "prepare-storage-volume"}) {
        const Ran run = cli(withRecorder(verb, {"--yes", "--json"}));
        EXPECT_EQ(run.code, 0) << verb << "\n" << run.out << run.err;
        EXPECT_EQ(run.json()["ok"], true) << verb;
    }
}

// Without --yes and without a terminal, every question is declined: exit code 3, and nothing changed.
TEST_F(Cli, AQuestionWithoutATerminalIsDeclined) {
    const std::vector<std::string> before = machineState();
    for (const char* verb : {"storage-target-size", "remove-assigned-devices", "prepare-storage-volume"}) {
        const Ran run = cli(withRecorder(verb));
        EXPECT_EQ(run.code, 3) << verb << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr("--yes"));
    }
    EXPECT_EQ(cli(configureWords()).code, 3);
    EXPECT_TRUE(site->requests().empty());
    EXPECT_EQ(machineState(), before);
}

// A dry run changes no file and no service, and sends the recorder nothing but reads.
TEST_F(Cli, ADryRunChangesNothingAndShowsWhatWouldChange) {
    struct Case {
        std::vector<std::string> words;
        std::string shown; // in the text output
    };
    const std::vector<Case> cases = {
        {configureWords(), "+\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"********\"/>"},
        {{"cleanup"}, "--- " + LOGGER},
        {withRecorder("storage-target-size"),
         "+  <TargetSize>" + std::to_string(site->driveSize('E')) + "</TargetSize>"},
        {{"reduce-memory"}, "Start parameters that would be set for " + RECORDER_SERVICE + ": "},
    };
    const std::vector<std::string> before = machineState();
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--yes", "--dry-run"});
        const Ran run = cli(words);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.shown));
        EXPECT_THAT(run.out, Not(HasSubstr("info: Updated ")));
        words.emplace_back("--json");
        const Ran json = cli(words);
        const nlohmann::json result = json.json();
        EXPECT_EQ(result["dryRun"], true);
        EXPECT_FALSE(result["diffs"].empty() && result["startParameters"].empty());
        // Nothing changed, and what would is said so.
        EXPECT_EQ(result["filesChanged"], nlohmann::json::array());
        EXPECT_EQ(result["filesThatWouldChange"].size(), result["diffs"].size()) << json.out;
    }
    EXPECT_EQ(machineState(), before);
    EXPECT_THAT(methods(), Each(std::string("GET")));
    EXPECT_TRUE(site->users().empty());
}

TEST_F(Cli, CheckTellsWhatDiffersAndIsCleanAfterTheCommands) {
    const Ran fresh = cli(withRecorder("check"));
    EXPECT_EQ(fresh.code, 4); // differs, nothing failed
    EXPECT_THAT(fresh.out, HasSubstr("differs: bridge settings: none in " + CONFIG));
    EXPECT_THAT(fresh.out, HasSubstr("ok: recorder 127.0.0.1 port " + site->port() +
                                     ": reached, certificate trusted, credentials accepted"));

    ASSERT_EQ(cli(configureWords({"--yes"})).code, 0);
    ASSERT_EQ(cli({"reduce-memory"}).code, 0);
    ASSERT_EQ(cli(withRecorder("storage-target-size", {"--yes"})).code, 0);
    const Ran run = cli(withRecorder("check", {"--json"}));
    EXPECT_EQ(run.code, 0) << run.out;
    const auto checked = run.json();
    for (const auto& item : checked["items"])
        EXPECT_EQ(item["state"], "ok") << item.dump();
    EXPECT_THAT(run.out, HasSubstr("password ********"));

    const Ran refused = cli(withRecorder("check"), {"HVDLK_PASSWORD=wrong-password"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(refused.out, HasSubstr("failed: recorder 127.0.0.1"));
}

// An address or port that would make the URL name another host than the one typed ("user@host" as the address,
// "port@host" as the port) is refused by every verb that reaches the recorder, check included, before anything
// is sent: the stand-in on 127.0.0.1 hears nothing.
TEST_F(Cli, TheCredentialsGoOnlyToTheAddressTyped) {
    const std::string port = site->port();
    const std::pair<std::string, std::string> sites[] = {
        {"bogus@127.0.0.1", port},
        {"127.0.0.1", "443@127.0.0.1:" + port},
        {"127.0.0.1:" + port + "#", port},
        {"1.2.3.4..", port},
        {"..", port},
    };
    for (const auto& [address, typedPort] : sites) {
        for (const std::string verb :
             {"check", "storage-target-size", "remove-assigned-devices", "prepare-storage-volume", "configure"}) {
            std::vector<std::string> words{verb,      "--address", address,           "--port",
                                           typedPort, "--user",    site->adminName(), "--json"};
            if (verb != "check")
                words.emplace_back("--yes");
            if (verb == "configure")
                words.insert(words.end(), {"--role", "BridgeRole", "--bridge-user", "bridge"});
            const Ran run = cli(words);
            const std::string what = verb + " " + address + " " + typedPort + "\n" + run.out + run.err;
            EXPECT_EQ(run.code, 1) << what;
            EXPECT_THAT(run.out, HasSubstr(typedPort == port ? "The IP address is invalid or malformed:"
                                                             : "Invalid port number: "))
                << what;
        }
    }
    EXPECT_TRUE(site->requests().empty()) << site->requests().size() << " requests reached the stand-in";
}

// A misplaced option is refused by its name; a mistyped one, like the words around it, is only counted, never
// printed back, as any of them may be a password.
TEST_F(Cli, ARefusedCommandLineNeverShowsTheValuesTyped) {
    const std::string secret = "S3cr3t-typed";
    const auto check = [&](std::vector<std::string> more) { return withRecorder("check", std::move(more)); };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {check({"--pasword", secret}), "2 words that are not taken"},
        {[&] {
             std::vector<std::string> words{"--password", secret};
             for (const std::string& word : check({}))
                 words.push_back(word);
             return words;
         }(),
         "--password"},
        {check({"--password-stdin=" + secret}), "--password-stdin"},
        {withRecorder("configure", {"--bridge-pasword=" + secret}), "1 word that is not taken"},
        {check({secret}), "not taken"},
        {{secret}, "not a verb"},
    };
    for (const auto& [words, said] : cases) {
        const Ran run = cli(words);
        const std::string what = said + "\n" + run.out + run.err;
        EXPECT_EQ(run.code, 2) << what;
        EXPECT_THAT(run.err, HasSubstr(said)) << what;
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret))) << what;
    }
}

// Masking is by where a password stands, never by its text: a short administrator's password ("e") leaves every
// "e" of the output as it is.
TEST_F(Cli, APasswordsLettersElsewhereInTheOutputAreLeftAlone) {
    const Ran run = cli(withRecorder("check"), {"HVDLK_PASSWORD=e"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.out, HasSubstr("ok: daemon configuration: " + CONFIG));
}

TEST_F(Cli, UsageErrors) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> environment;
        std::string said;
    };
    const std::vector<Case> cases = {
        {withRecorder("configure", {"--password", "x"}), {}, "HVDLK_PASSWORD"},
        {configureWords({"--bridge-password", "x"}), {}, "HVDLK_BRIDGE_PASSWORD"},
        {withRecorder("check"), {"HVDLK_PASSWORD"}, "--password-stdin"},
        {withRecorder("configure"), {}, "--role"},
        {{"no-such-verb"}, {}, ""},
        {{}, {}, "configure"},
    };
    for (const Case& c : cases) {
        const Ran run = cli(c.words, c.environment);
        EXPECT_EQ(run.code, 2) << c.said << "\n" << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.said));
    }
}

TEST_F(Cli, PasswordsComeFromStandardInputInOrder) {
    const Ran run =
        cli(configureWords({"--yes", "--password-stdin", "--bridge-password-stdin"}),
            {"HVDLK_PASSWORD", "HVDLK_BRIDGE_PASSWORD"}, site->adminPassword() + "\n" + BRIDGE_PASSWORD + "\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(site->users(), Contains(std::make_pair(std::string("bridge"), BRIDGE_PASSWORD)));
}

// A password that is not UTF-8 text would reach the recorder or Daskel's file as other characters: refused
// before anything is sent.
TEST_F(Cli, APasswordThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
    const Ran run = cli(configureWords({"--yes", "--bridge-password-stdin"}), {"HVDLK_BRIDGE_PASSWORD"},
                        "Br\xFC"
                        "cke-secret\n");
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("the password of the bridge user is not UTF-8 text"));
    EXPECT_TRUE(site->requests().empty());
}

} // namespace
} // namespace hvdlk::test
