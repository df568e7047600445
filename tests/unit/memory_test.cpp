/*
 * Checks how a Java service's memory limit is worked out, put into its parameters through nssm and
 * recorded, and how the state of the service is waited for. The first tests feed tables of cases
 * to functions whose results depend on their arguments alone. For JournaledPrograms, ScriptedNssm
 * stands in for the program being run and ToldJournal for the journal being told, and each case
 * compares what both of them noted with the expected lists. The waiting tests script the service's
 * states and read back the pauses that the simulated machine recorded.
 */
#include "common/OperationError.h"
#include "memory/JournaledPrograms.h"
#include "memory/MemoryCommands.h"
#include "memory/reduceMemUsageUtil.h"
#include "tests/unit/MemoryTest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk {
namespace {

using test::FixedMemory;
using test::ScriptedServices;
using test::SimulatedMachine;
using test::utf16le;
using namespace std::chrono_literals;

// ---- The pieces ----

TEST(AdjustedMemory, IsAQuarterOfTheInstalledMemoryInWholeMibAndAtLeast1500) {
    // The division drops fractions rather than rounding: 8195 MiB gives 2048.75 and so 2048, and
    // one byte less than 16384 MiB gives 4095 instead of 4096. The floor stops mattering just
    // above 6000 MiB, where a quarter is exactly 1500, so 6004 MiB is the first whole step to
    // 1501. The 64 TiB case gives a limit that needs more than 16 bits.
    const std::uint64_t MiB = 1048576;
    const struct {
        std::uint64_t bytes;
        std::int64_t limit;
    } cases[] = {
        {4096 * MiB, 1500},  {1024 * MiB, 1500},      {6000 * MiB, 1500},           {6004 * MiB, 1501},
        {16384 * MiB, 4096}, {16384 * MiB - 1, 4095}, {8192 * MiB + 3 * MiB, 2048}, {std::uint64_t(64) << 40, 16777216},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::getAdjustedMemory(FixedMemory(c.bytes)), c.limit) << c.bytes;
}

TEST(NssmOutput, IsDecodedWithoutLossOrRefused) {
    // The same text may come as UTF-8 or as UTF-16LE, with or without a byte order mark, and in
    // both forms the mark and the line end are dropped. The 11-byte case is UTF-16LE whose last
    // zero byte is gone, and its final "m" is still read; after a byte order mark, an odd last
    // byte is refused.
    const struct {
        std::string bytes;
        // No value means refused, which differs from the empty string that blank output gives.
        // Refused are a lone 0xE9, which is not valid UTF-8 before a space, and the unit 0xD800
        // followed by "x", a surrogate without its partner. A lenient decoder would alter such
        // parameters, and the altered text could then be written back.
        std::optional<std::string> parameters;
    } cases[] = {
        {"-Xmx512m -Dx=1\r\n", "-Xmx512m -Dx=1"},
        {utf16le(u"-Xmx512m -Dx=1\r\n"), "-Xmx512m -Dx=1"},
        {"\xFF\xFE" + utf16le(u"-Xmx512m\r\n"), "-Xmx512m"},
        {utf16le(u"-Dname=Caf\u00e9 \u4e2d \U0001F600 -Xmx512m\r\n") + std::string(2, '\0'),
         "-Dname=Caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 -Xmx512m"},
        {std::string("-\0X\0m\0x\0001\0m", 11), "-Xmx1m"},
        {"\xEF\xBB\xBF-Dname=Caf\xC3\xA9 -Xmx1m\n", "-Dname=Caf\xC3\xA9 -Xmx1m"},
        {" \t\r\n", ""},
        {"-Dname=Caf\xE9 -Xmx1m\r\n", std::nullopt},
        {utf16le(u"-Xmx1m ") + std::string("\x00\xD8", 2) + utf16le(u"x"), std::nullopt},
        {"\xFF\xFE" + utf16le(u"-Xmx1m") + "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::decodeNssmOutput(c.bytes), c.parameters) << ::testing::PrintToString(c.bytes);
}

TEST(MemoryLimitOption, EveryLowerCaseMegabyteOptionIsReplacedAndNothingElse) {
    // An option counts only as "-Xmx", at least one digit and a lower-case "m". In "-Xmx-Xmx5m"
    // the first "-Xmx" has no digits, so the search has to go on and find the second. What follows
    // the "m" is not looked at, which is why "-Xmx5mm" becomes "-Xmx1500mm".
    const struct {
        std::string parameters;
        // No value says that nothing matched, so a caller can tell that from a text that was
        // changed.
        std::optional<std::string> changed;
    } cases[] = {
        {"-server -Xms256m -Xmx512m -jar rec.jar", "-server -Xms256m -Xmx1500m -jar rec.jar"},
        {"-Xmx512m -Dz=1 -Xmx2048m", "-Xmx1500m -Dz=1 -Xmx1500m"},
        {"-Xmx-Xmx5m", "-Xmx-Xmx1500m"},
        {"-Xmx5mm", "-Xmx1500mm"},
        {"-Xmx4g", std::nullopt},
        {"-Xmx512M", std::nullopt},
        {"-Xmx512", std::nullopt},
        {"-Xmxm", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memory::replaceMemoryLimit(c.parameters, 1500), c.changed) << c.parameters;
}

// A value is masked whole as the program reads its arguments, quotes and all (a quote it closes stays, so that the
// arguments after it read as before); every other character stays.
TEST(ParameterSecrets, AreMaskedWholeAsTheArgumentsAreRead) {
    // Whether a closing quote stays depends on where it was opened. In "-DPASSWORD=" followed by a
    // quoted value, both quotes belong to the value and go with it; when the quote opens before
    // "-Ddb.pass=", only "a b" is masked and the closing quote is kept. Inside a setting, braces
    // or quotes shield a ";", so {a;b} is masked as one value. The mask has eight asterisks
    // whatever the length of the value, and even for an empty one.
    const struct {
        std::string parameters;
        std::string shown;
    } cases[] = {
        {"-Xmx512m -Dkeystore.password=abc -jar r.jar", "-Xmx512m -Dkeystore.password=******** -jar r.jar"},
        {"-DPASSWORD=\"two words\" -jar r.jar", "-DPASSWORD=******** -jar r.jar"},
        {"\"-Ddb.pass=a b\" -jar r.jar", "\"-Ddb.pass=********\" -jar r.jar"},
        {"-Dpw.passphrase=\"a \\\" b\" -Dx=1", "-Dpw.passphrase=******** -Dx=1"},
        {"-Dname=pass  -Dother=\"pass word\"\t-Dp=1", "-Dname=pass  -Dother=\"pass word\"\t-Dp=1"},
        {"-Dpassword= -Dx=1", "-Dpassword=******** -Dx=1"},
        // Other names of secrets, any case.
        {"-Ddb.PWD=a -Dapi.Secret=b -Dauth.token=c -Djavax.net.ssl.keyStorePassword=d -Dcredentials.file=e -Dx=f",
         "-Ddb.PWD=******** -Dapi.Secret=******** -Dauth.token=******** -Djavax.net.ssl.keyStorePassword=******** "
         "-Dcredentials.file=******** -Dx=f"},
        // A bare option so named takes the next argument as its value, whatever it begins with.
        {"-jar r.jar --password \"two words\" --token abc -secret", "-jar r.jar --password ******** --token ******** "
                                                                    "-secret"},
        {"-Dmail.password -Sm7p -Dx=1", "-Dmail.password ******** -Dx=1"},
        {"-Dpassword -Dpassword= -Dx=1", "-Dpassword ******** -Dx=1"},
        {"\"--Password\" -Sx -Dx=1", "\"--Password\" ******** -Dx=1"},
        // Its value may itself be an option so named: what follows may be that one's value.
        {"--password --token abc -Dx=1", "--password ******** ******** -Dx=1"},
        // A setting inside a value: only the secret's value is masked, up to its ";" or "&" or the argument's end.
        {"-Dspring.datasource.url=jdbc:sqlserver://h;user=a;password=x;db=y -Xmx4096m",
         "-Dspring.datasource.url=jdbc:sqlserver://h;user=a;password=********;db=y -Xmx4096m"},
        {"-Dhook=https://h/p?password=x&user=u -Dq=h?api_TOKEN=t", "-Dhook=https://h/p?password=********&user=u "
                                                                   "-Dq=h?api_TOKEN=********"},
        {"-Durl=jdbc:x;db.Pwd=a=b;trustStorePassword=;x=1",
         "-Durl=jdbc:x;db.Pwd=********;trustStorePassword=********;x=1"},
        {"\"-Durl=jdbc:x;password=a b;db=y\" -Dx=1", "\"-Durl=jdbc:x;password=********;db=y\" -Dx=1"},
        {"-Durl=jdbc:x;password={a;b};db=y -Dq=x;token=\"a;b\";z=1", "-Durl=jdbc:x;password=********;db=y "
                                                                     "-Dq=x;token=********;z=1"},
        {"\"-Durl=jdbc:x;password=a b\" -Dx=1", "\"-Durl=jdbc:x;password=********\" -Dx=1"},
        // What is no secret's stays; a name holding "key" is taken for one.
        {"-Xmx4096m -Dkeystore.type=PKCS12 -Durl=jdbc:x;user=monkey -Dpath=C:\\pass",
         "-Xmx4096m -Dkeystore.type=******** -Durl=jdbc:x;user=monkey -Dpath=C:\\pass"},
        {"", ""},
    };
    // The second check needs the mask to survive its own rule: "--password ******** ********" must
    // not lead to the argument after it being masked as well.
    for (const auto& c : cases) {
        EXPECT_EQ(memory::withParameterSecretsMasked(c.parameters), c.shown) << c.parameters;
        // The history masks what it reads again (a record of an older rule): what is masked stays as it is.
        EXPECT_EQ(memory::withParameterSecretsMasked(c.shown), c.shown) << c.shown;
    }
}

TEST(HeldRuns, OnlyNssmsGetReadsAndOnlyItsSetOfTheParametersIsShown) {
    const std::string nssm = "C:\\Kelvra\\bin\\nssm.exe";
    // The program is recognised by the last part of its path and the verb by the first argument,
    // both without regard to case. An empty argument list is no read, so it must not be indexed
    // blindly.
    EXPECT_TRUE(memory::readsOnly(nssm, {"get", "Halvorn Pro Server", "AppParameters"}));
    EXPECT_TRUE(memory::readsOnly("C:\\Kelvra\\bin\\NSSM.EXE", {"GET", "Halvorn Pro Server", "AppParameters"}));
    EXPECT_FALSE(memory::readsOnly(nssm, {"set", "Halvorn Pro Server", "AppParameters", "x"}));
    EXPECT_FALSE(memory::readsOnly(nssm, {"restart", "Halvorn Pro Server"}));
    EXPECT_FALSE(memory::readsOnly(nssm, {}));
    EXPECT_FALSE(memory::readsOnly("C:\\Kelvra\\bin\\nssm.exe.bat", {"get"}));

    // The result carries the parameters already masked, so it can be shown as it is. It is empty
    // for a set of another name, such as AppDirectory, and for every verb in these cases other
    // than "set".
    const auto shown = memory::parameterChangeOf("C:\\bin\\Nssm.exe",
                                                 {"set", "Halvorn Storage", "AppParameters", "-Dtrust.password=x"});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->serviceName, "Halvorn Storage");
    EXPECT_EQ(shown->parameters, "-Dtrust.password=********");
    EXPECT_FALSE(memory::parameterChangeOf(nssm, {"set", "Halvorn Storage", "AppDirectory", "C:\\x"}));
    EXPECT_FALSE(memory::parameterChangeOf(nssm, {"restart", "Halvorn Storage"}));
}

// What a run's journal is told of the service, in order.
class ToldJournal : public ChangeJournal {
public:
    // One line for each notice, in order of arrival; a failed outcome ends in " failed".
    std::vector<std::string> told;

    // Notices about files and requests are dropped, so the list holds only what concerns the
    // service.
    void fileReplacing(const std::string&, const std::optional<std::string>&, const std::string&) override {}
    void fileReplaced(const std::string&, bool) override {}
    void requestSending(const RecorderRequest&) override {}
    void requestAnswered(const RecorderRequest&, int, const std::string&) override {}
    void parametersSetting(const std::string& service, const std::string& program, const std::string& before,
                           const std::string& after) override {
        told.push_back("setting " + service + " by " + program + ": " + before + " -> " + after);
    }
    void parametersSet(const std::string& service, bool done) override {
        told.push_back("set " + service + (done ? "" : " failed"));
    }
    void serviceRestarting(const std::string& service) override { told.push_back("restarting " + service); }
    void serviceRestarted(const std::string& service, bool done) override {
        told.push_back("restarted " + service + (done ? "" : " failed"));
    }
};

// nssm as the decorator meets it: "get" prints the parameters as nssm does; every run ends with its status.
class ScriptedNssm : public ChildPrograms {
public:
    // Kept in plain ASCII, because run() widens it byte by byte to UTF-16; a multi-byte character
    // would come out as several wrong ones.
    std::string parameters = "-Xmx1000m -Dtrust.password=x";
    // Separate from the status of the other runs, so that a set can fail after a good read, or the
    // read itself can fail.
    int getStatus = 0;
    int status = 0;
    // Holds just the first argument of each run, or an empty string for a run without arguments.
    std::vector<std::string> ran;

    ChildResult run(const std::string&, const std::vector<std::string>& arguments, bool) override {
        ran.push_back(arguments.empty() ? std::string() : arguments[0]);
        if (!arguments.empty() && arguments[0] == "get")
            return {getStatus, utf16le(std::u16string(parameters.begin(), parameters.end()) + u"\r\n")};
        return {status, {}};
    }
};

TEST(JournaledPrograms, TellsTheJournalEachSettingWithWhatItReplacedAndEachRestartAndNothingElse) {
    const std::string nssm = "C:\\Kelvra\\bin\\nssm.exe";
    const std::string service = "Halvorn Storage";
    // A setting costs two runs, since the old parameters are first read with "get" so that the
    // journal can be told what is replaced; a restart costs one. The texts reach the journal in
    // full here, with "password=x" unmasked, unlike in parameterChangeOf.
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> ran;
        std::vector<std::string> told;
    } cases[] = {
        {"a setting",
         nssm,
         memory::setParametersArguments(service, "-Xmx2000m -Dtrust.password=x"),
         0,
         {"get", "set"},
         {"setting Halvorn Storage by " + nssm + ": -Xmx1000m -Dtrust.password=x -> -Xmx2000m -Dtrust.password=x",
          "set Halvorn Storage"}},
        {"a setting nssm refuses",
         nssm,
         memory::setParametersArguments(service, "-Xmx2000m"),
         3,
         {"get", "set"},
         {"setting Halvorn Storage by " + nssm + ": -Xmx1000m -Dtrust.password=x -> -Xmx2000m",
          "set Halvorn Storage failed"}},
        {"a restart",
         nssm,
         memory::restartArguments(service),
         0,
         {"restart"},
         {"restarting Halvorn Storage", "restarted Halvorn Storage"}},
        {"a restart that fails",
         nssm,
         memory::restartArguments(service),
         1,
         {"restart"},
         {"restarting Halvorn Storage", "restarted Halvorn Storage failed"}},
        {"a read", nssm, memory::getParametersArguments(service), 0, {"get"}, {}},
        {"another setting", nssm, {"set", service, "AppDirectory", "C:\\x"}, 0, {"set"}, {}},
        {"another program", "C:\\bin\\nssm.exe.bat", memory::restartArguments(service), 0, {"restart"}, {}},
    };
    for (const auto& c : cases) {
        ScriptedNssm programs;
        programs.status = c.status;
        ToldJournal journal;
        memory::JournaledPrograms journaled(programs, journal);
        // The status of the asked-for run comes back unchanged, so a refused set returns 3 and
        // does not throw. This holds too for runs that the journal hears nothing of.
        EXPECT_EQ(journaled.run(c.program, c.arguments, false).exitStatus, c.status) << c.what;
        EXPECT_EQ(programs.ran, c.ran) << c.what;
        EXPECT_EQ(journal.told, c.told) << c.what;
    }
}

TEST(JournaledPrograms, SetsNothingWhenTheParametersCannotBeReadFirst) {
    ScriptedNssm programs;
    // Only the read fails; the set would have succeeded with status 0, so its absence below comes
    // from the failed read.
    programs.getStatus = 1;
    ToldJournal journal;
    memory::JournaledPrograms journaled(programs, journal);
    try {
        journaled.run("C:\\Kelvra\\bin\\nssm.exe", memory::setParametersArguments("Halvorn Storage", "-Xmx2000m"),
                      false);
        ADD_FAILURE() << "the setting went ahead";
    } catch (const OperationError& error) {
        EXPECT_EQ(error.code(), Msg::NssmFailed);
    }
    // The set was never tried and the journal was not told of one, so no entry is left that begins
    // a change without an outcome.
    EXPECT_EQ(programs.ran, std::vector<std::string>{"get"});
    EXPECT_TRUE(journal.told.empty());
}

TEST(ServiceWait, RechecksAPendingServiceThreeTimesTwoSecondsApart) {
    using S = ServiceState;
    const struct {
        std::vector<ServiceState> states;
        // Running and Stopped are both settled states that end the wait. Paused is not usable and
        // is rechecked just like the pending ones.
        bool usable;
        // Four is the most: one first look and three rechecks. A Running in fifth place is never
        // seen, so that case gives false.
        std::size_t queries;
    } cases[] = {
        {{S::Running}, true, 1},
        {{S::Stopped}, true, 1},
        {{S::StopPending, S::StartPending, S::Running}, true, 3},
        {{S::StartPending, S::StartPending, S::StartPending, S::Stopped}, true, 4},
        {{S::StartPending, S::StartPending, S::StartPending, S::StartPending, S::Running}, false, 4},
        {{S::Paused}, false, 4},
        {{S::ContinuePending, S::PausePending}, false, 4},
    };
    for (const auto& c : cases) {
        SimulatedMachine machine;
        ScriptedServices services(c.states);
        Platform platform = machine.with(services);
        EXPECT_EQ(memory::waitForServiceState(platform, "Halvorn Storage"), c.usable);
        EXPECT_EQ(services.queries, c.queries);
        // Pauses lie only between queries: three queries make two pauses of 2000 ms, and a service
        // usable at once makes none. There is no pause after the last query either.
        EXPECT_EQ(machine.system.sleeps, std::vector<std::chrono::milliseconds>(c.queries - 1, 2000ms));
    }
    // With the machine's own services in place of a script, the failure to get a state comes out
    // as an exception and is not turned into false.
    SimulatedMachine machine;
    EXPECT_THROW(memory::waitForServiceState(machine.platform, "Halvorn Storage"), PlatformError);
}

// A run stopped while it waits (its time limit passed during a pause) waits no more; one stopped when the service is
// usable already has nothing to wait for.
TEST(ServiceWait, EndsAtTheRunsStopWithoutAnotherRecheck) {
    using S = ServiceState;
    SimulatedMachine machine;
    ScriptedServices services({S::StartPending, S::StartPending, S::Running});
    Platform platform = machine.with(services);
    const CancelToken stop;
    // Stops the run from within the first pause, which is the moment a time limit could pass. The
    // hook refers to the local token, so the token must outlive every sleep on this machine.
    machine.system.onSleep = [&] { stop.cancel(); };
    try {
        memory::waitForServiceState(platform, "Halvorn Storage", stop);
        ADD_FAILURE() << "the wait went on after the run was stopped";
    } catch (const OperationError& stopped) {
        EXPECT_EQ(stopped.code(), Msg::StoppedWaiting);
    }
    // The script would have reached Running at the third query, so a single query shows that the
    // stop is looked at after the pause and before the state is asked again.
    EXPECT_EQ(services.queries, 1u);
    EXPECT_EQ(machine.system.sleeps, std::vector<std::chrono::milliseconds>{2000ms});

    // The token is still cancelled here. The wait gives true all the same, because it looks at the
    // state before it looks at the stop.
    ScriptedServices running({S::Running});
    Platform usable = machine.with(running);
    EXPECT_TRUE(memory::waitForServiceState(usable, "Halvorn Storage", stop));
}

} // namespace
} // namespace hvdlk
