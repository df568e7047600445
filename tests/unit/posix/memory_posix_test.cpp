// The Reduce Memory Usage command on the Linux stand-in's simulated machine: the recorder service as a file of
// its state, nssm as a script that keeps the parameters, logs every call and fails on demand, and a locale made
// by the test. Built into memory_test on Linux only; on Windows the command runs against the real service
// manager and an nssm program on the Wine machine (tests/e2e/win32/admin_panel_test.cpp, tests/e2e).

#include "memory/MemoryCommands.h"
#include "memory/reduceMemUsageUtil.h"
#include "tests/unit/MemoryTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace hvdlk {
namespace {

using test::ScriptedFeedback;
using test::ScriptedServices;
using test::Shown;
using test::SimulatedMachine;
using test::utf16le;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = Shown::Kind;
using namespace std::chrono_literals;

// ---- The Reduce Memory Usage command ----

class ReduceMemoryUsage : public ::testing::Test {
public:
    SimulatedMachine machine;
    ScriptedFeedback feedback;
    std::string nssmFolder;
    std::string service;

    // A Halvorn edition with the recorder service in `state` and an nssm.exe that logs every call, answers
    // "get" with the stored parameters and stores what "set" gives. A file fail-{command} holding a number
    // makes that many calls of the command fail with exit status 3.
    void install(const std::string& edition, const std::string& parameters, const std::string& state = "running") {
        machine.root.makeFolder("C:\\Program Files\\Kelvra\\" + edition);
        nssmFolder = "C:\\ProgramData\\Kelvra\\" + edition + "\\bin";
        service = edition == "ProServer" ? "Halvorn Pro Server" : "Halvorn Storage";
        machine.writeProgram(nssmFolder + "\\nssm.exe", R"SH(dir=$(dirname "$0")
(IFS='|'; printf '%s\n' "$*") >> "$dir/nssm.log"
f="$dir/fail-$1"
if [ -f "$f" ] && [ "$(cat "$f")" -gt 0 ]; then echo $(($(cat "$f") - 1)) > "$f"; exit 3; fi
case "$1" in
get) cat "$dir/AppParameters" ;;
set) printf '%s' "$4" > "$dir/AppParameters" ;;
restart) ;;
*) exit 1 ;;
esac
)SH");
        machine.root.writeFile(nssmFolder + "\\AppParameters", parameters);
        machine.root.writeFile("C:\\Windows\\services\\" + service, state + "\r\n");
    }
    void failNssm(const std::string& command, int times) {
        machine.root.writeFile(nssmFolder + "\\fail-" + command, std::to_string(times) + "\n");
    }
    std::vector<std::string> nssmCalls() const {
        std::vector<std::string> calls;
        if (!machine.files.exists(nssmFolder + "\\nssm.log"))
            return calls;
        std::istringstream lines(machine.root.readFile(nssmFolder + "\\nssm.log"));
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
        return calls;
    }
    long callsOf(const std::string& command) const {
        const std::vector<std::string> calls = nssmCalls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.rfind(command + "|", 0) == 0; });
    }
    std::string storedParameters() const { return machine.root.readFile(nssmFolder + "\\AppParameters"); }

    void run(Platform& platform) {
        CommandContext ctx{feedback, platform, SiteInfo{}};
        memory::tryUpdatingMemUsage(ctx);
    }
    void run() { run(machine.platform); }

    static Shown snackbar(const std::string& text) { return {Kind::Snackbar, "", text}; }
    static Shown error(const std::string& text) { return {Kind::Error, "Error", text}; }
};

TEST_F(ReduceMemoryUsage, AFourGigabyteStorageMachineGetsTheLeastLimit) {
    machine.system.memory = std::uint64_t(4) << 30;
    install("Storage", "-server -Xms256m -Xmx512m -jar rec.jar\r\n", "stopped");
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(snackbar("Successfully updated maximum memory to 1.50GB for Halvorn Storage")));
    EXPECT_THAT(nssmCalls(), ElementsAre("get|Halvorn Storage|AppParameters",
                                         "set|Halvorn Storage|AppParameters|-server -Xms256m -Xmx1500m -jar rec.jar",
                                         "restart|Halvorn Storage"));
    EXPECT_THAT(machine.system.sleeps, IsEmpty());
}

TEST_F(ReduceMemoryUsage, ASixteenGigabyteProServerGetsAQuarterInEveryOption) {
    machine.system.memory = std::uint64_t(16) << 30;
    install("ProServer", "-Xmx512m -Dq=1 -Xmx1024m");
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(snackbar("Successfully updated maximum memory to 4.10GB for Halvorn Pro Server")));
    EXPECT_EQ(storedParameters(), "-Xmx4096m -Dq=1 -Xmx4096m");
}

// A locale whose decimal point is a comma, made for the test in its own folder (the machine need not have one
// installed), and the program's global locale, C and C++ alike, while the guard lives.
class CommaLocale {
public:
    explicit CommaLocale(const std::string& folder) {
        const std::string source = folder + "/comma.def";
        std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        // localedef warns about the categories left out and says so in its status; the files are written all
        // the same.
        const std::string command = "localedef -c -f UTF-8 -i '" + source + "' '" + folder + "/comma' >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1 || !std::filesystem::exists(folder + "/comma/LC_NUMERIC"))
            return;
        ::setenv("LOCPATH", folder.c_str(), 1);
        try {
            std::locale::global(std::locale("comma"));
            active = true;
        } catch (const std::runtime_error&) {
        }
    }
    ~CommaLocale() {
        if (active)
            std::locale::global(std::locale::classic());
        ::unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active = false;
};

TEST_F(ReduceMemoryUsage, TheFigureHasAPointWhateverTheLocaleSays) {
    machine.system.memory = std::uint64_t(4) << 30;
    install("Storage", "-Xmx512m");
    CommaLocale comma(machine.root.root());
    if (!comma.active)
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    char sample[16];
    std::snprintf(sample, sizeof sample, "%.2f", 1.5);
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(2) << 1.5;
    ASSERT_EQ(std::string(sample) + " " + stream.str(), "1,50 1,50") << "the locale is not in effect";
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(snackbar("Successfully updated maximum memory to 1.50GB for Halvorn Storage")));
}

TEST_F(ReduceMemoryUsage, UnicodeParametersFromNssmAreWrittenBackIntact) {
    machine.system.memory = std::uint64_t(4) << 30;
    install("Storage", utf16le(u"-Duser=J\u00f6rg -Dsite=\u6771\u4eac -Xmx512m\r\n"));
    run();
    EXPECT_THAT(feedback.texts(Kind::Snackbar), ElementsAre(::testing::StartsWith("Successfully updated")));
    EXPECT_EQ(storedParameters(), "-Duser=J\xC3\xB6rg -Dsite=\xE6\x9D\xB1\xE4\xBA\xAC -Xmx1500m");
}

TEST_F(ReduceMemoryUsage, OnlyTheThirdAttemptShowsAFailureAndNothingIsWrittenBack) {
    const std::string prefix = "An error occurred while updating memory usage: ";
    const struct {
        std::string name;
        std::string parameters;
        std::function<void(ReduceMemoryUsage&)> arrange;
        std::string error;
    } cases[] = {
        {"gigabyte unit", "-Xmx4g -jar rec.jar", [](ReduceMemoryUsage&) {},
         "No -Xmx parameter found in AppParameters."},
        {"parameters not exactly readable", "-Duser=J\xF6rg -Xmx512m", [](ReduceMemoryUsage&) {},
         "The AppParameters of the Halvorn Storage service could not be read exactly, so they were left unchanged."},
        {"nssm fails", "-Xmx512m", [](ReduceMemoryUsage& t) { t.failNssm("get", 99); },
         "'C:\\ProgramData\\Kelvra\\Storage\\bin\\nssm.exe get' ended with exit status 3."},
        {"no nssm", "-Xmx512m",
         [](ReduceMemoryUsage& t) { std::filesystem::remove(t.machine.root.host(t.nssmFolder + "\\nssm.exe")); },
         "nssm.exe not found at C:\\ProgramData\\Kelvra\\Storage\\bin\\nssm.exe"},
        {"unknown service", "-Xmx512m",
         [](ReduceMemoryUsage& t) {
             std::filesystem::remove(t.machine.root.host("C:\\Windows\\services\\Halvorn Storage"));
         },
         "The specified service does not exist as an installed service: 'Halvorn Storage'"},
        // A file that is no program cannot be started.
        {"nssm cannot start", "-Xmx512m",
         [](ReduceMemoryUsage& t) { t.machine.root.writeFile(t.nssmFolder + "\\nssm.exe", "no program"); },
         "Exec format error: 'C:\\ProgramData\\Kelvra\\Storage\\bin\\nssm.exe'"},
        // The program-folder search itself fails: an entry of the maker's name that is no folder.
        {"program folder search fails", "-Xmx512m",
         [](ReduceMemoryUsage& t) { t.machine.root.writeFile("C:\\Program Files\\A Kelvra", ""); },
         "Not a directory: 'C:\\Program Files\\A Kelvra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(machine.root.root() + "/C");
        feedback = ScriptedFeedback();
        install("Storage", c.parameters);
        c.arrange(*this);
        run();
        EXPECT_THAT(feedback.shown(), ElementsAre(snackbar(prefix + c.error), error(prefix + c.error)));
        EXPECT_EQ(callsOf("set"), 0);
        EXPECT_EQ(storedParameters(), c.parameters);
    }
}

TEST_F(ReduceMemoryUsage, ASetOrRestartThatKeepsFailingIsShownAfterTheThirdAttempt) {
    const std::string prefix = "An error occurred while updating memory usage: ";
    const struct {
        std::string command;
        long sets;
        long restarts;
        std::string stored;
    } cases[] = {
        {"set", 3, 0, "-Xmx512m"},
        // The new parameters are stored; only the restart fails, each time.
        {"restart", 3, 3, "-Xmx4096m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove_all(machine.root.root() + "/C");
        feedback = ScriptedFeedback();
        install("Storage", "-Xmx512m");
        failNssm(c.command, 3);
        run();
        const std::string text =
            prefix + "'C:\\ProgramData\\Kelvra\\Storage\\bin\\nssm.exe " + c.command + "' ended with exit status 3.";
        EXPECT_THAT(feedback.shown(), ElementsAre(snackbar(text), error(text)));
        EXPECT_EQ(callsOf("set"), c.sets);
        EXPECT_EQ(callsOf("restart"), c.restarts);
        EXPECT_EQ(storedParameters(), c.stored);
    }
}

TEST_F(ReduceMemoryUsage, AGigabyteUnitFailsThreeTimesBeforeItIsShown) {
    install("Storage", "-Xmx4g");
    run();
    EXPECT_THAT(nssmCalls(), ElementsAre("get|Halvorn Storage|AppParameters", "get|Halvorn Storage|AppParameters",
                                         "get|Halvorn Storage|AppParameters"));
}

TEST_F(ReduceMemoryUsage, AServiceThatStaysPendingFailsEveryAttemptBeforeSet) {
    install("ProServer", "-Xmx512m", "start pending");
    run();
    EXPECT_THAT(feedback.shown(), ElementsAre(error("There was an error setting the parameters for the Halvorn Pro "
                                                    "Server service")));
    EXPECT_EQ(machine.system.sleeps, std::vector<std::chrono::milliseconds>(9, 2000ms));
    EXPECT_EQ(nssmCalls().size(), 3u);
}

TEST_F(ReduceMemoryUsage, AServiceThatGoesPendingAfterSetFailsBeforeRestart) {
    install("Storage", "-Xmx512m");
    std::vector<ServiceState> perAttempt{ServiceState::Running, ServiceState::StopPending, ServiceState::StopPending,
                                         ServiceState::StopPending, ServiceState::StopPending};
    std::vector<ServiceState> states;
    for (int attempt = 0; attempt < 3; ++attempt)
        states.insert(states.end(), perAttempt.begin(), perAttempt.end());
    ScriptedServices services(states);
    Platform platform = machine.with(services);
    run(platform);
    EXPECT_THAT(feedback.shown(), ElementsAre(error("There was an error restarting the Halvorn Storage service")));
    EXPECT_EQ(services.queries, 15u);
    // Each attempt stored the parameters again; none restarted the service.
    EXPECT_EQ(callsOf("set"), 3);
    EXPECT_EQ(callsOf("restart"), 0);
}

// A run stopped at its time limit while it waits for the service: it stops at the next recheck, starts nssm no
// more and makes no further attempt, and says why it stopped. Before the "set" or after it (then before the
// restart).
TEST_F(ReduceMemoryUsage, AStoppedRunStopsWaitingForTheServiceAndStartsNssmNoMore) {
    using S = ServiceState;
    const struct {
        std::vector<ServiceState> states;
        std::vector<std::string> calls;
    } cases[] = {
        {{S::StartPending}, {"get|Halvorn Storage|AppParameters"}},
        {{S::Running, S::StopPending},
         {"get|Halvorn Storage|AppParameters", "set|Halvorn Storage|AppParameters|-Xmx1500m"}},
    };
    machine.system.memory = std::uint64_t(4) << 30;
    for (const auto& c : cases) {
        install("Storage", "-Xmx512m");
        std::filesystem::remove(machine.root.host(nssmFolder + "\\nssm.log"));
        machine.system.sleeps.clear();
        ScriptedFeedback shown;
        ScriptedServices services(c.states);
        Platform platform = machine.with(services);
        CommandContext ctx{shown, platform, SiteInfo{}};
        machine.system.onSleep = [&] { ctx.session->cancel.cancel(); };
        memory::tryUpdatingMemUsage(ctx);
        EXPECT_EQ(machine.system.sleeps, std::vector<std::chrono::milliseconds>{2000ms}) << c.calls.size();
        EXPECT_EQ(nssmCalls(), c.calls);
        EXPECT_EQ(shown.messageIds(), std::vector<Msg>{Msg::StoppedWaiting});
        EXPECT_FALSE(ctx.outcome->completed);
    }
}

TEST_F(ReduceMemoryUsage, AFailedFirstAttemptIsNotShownWhenTheSecondSucceeds) {
    machine.system.memory = std::uint64_t(4) << 30;
    install("Storage", "-Xmx512m");
    failNssm("restart", 1);
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(snackbar("Successfully updated maximum memory to 1.50GB for Halvorn Storage")));
    // The second attempt reads back what the first one stored.
    EXPECT_THAT(nssmCalls(),
                ElementsAre("get|Halvorn Storage|AppParameters", "set|Halvorn Storage|AppParameters|-Xmx1500m",
                            "restart|Halvorn Storage", "get|Halvorn Storage|AppParameters",
                            "set|Halvorn Storage|AppParameters|-Xmx1500m", "restart|Halvorn Storage"));
}

TEST_F(ReduceMemoryUsage, WithoutProgramFolderOneErrorIsShownAndNothingElseIsTried) {
    install("Storage", "-Xmx512m");
    std::filesystem::remove_all(machine.root.host("C:\\Program Files\\Kelvra"));
    run();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(error("Kelvra Hv program file not found. Please check the installation.")));
    EXPECT_THAT(nssmCalls(), IsEmpty());
}

} // namespace
} // namespace hvdlk
