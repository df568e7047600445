// The console program as an integrator's script runs it, on the Wine machine (tests/e2e/win32/WineSite.cpp):
// the Windows console executable started as a process, passwords in its environment, answers given up front.

#include "tests/e2e/EndToEnd.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace hvdlk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const QString CLI = QStringLiteral(HVDLK_CLI_PATH);
const std::string BRIDGE_PASSWORD = "Br1dge-secret&<>";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class ConsoleProgram : public ::testing::Test {
protected:
    std::unique_ptr<Site> site = openSite();

    // Runs the program with the recorder's options after the verb, standard input closed.
    Outcome run(const QString& verb, QStringList options) {
        QStringList arguments{verb};
        if (verb != QLatin1String("reduce-memory") && verb != QLatin1String("cleanup"))
            arguments << QStringLiteral("--address") << QStringLiteral("127.0.0.1") << QStringLiteral("--port")
                      << QString::fromStdString(site->port()) << QStringLiteral("--user")
                      << QString::fromStdString(site->adminName());
        arguments << options;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HVDLK_PASSWORD"), QString::fromStdString(site->adminPassword()));
        environment.insert(QStringLiteral("HVDLK_BRIDGE_PASSWORD"), QString::fromStdString(BRIDGE_PASSWORD));
        process.setProcessEnvironment(environment);
        process.setInputChannelMode(QProcess::ManagedInputChannel);
        process.start(CLI, arguments);
        process.closeWriteChannel();
        Outcome result;
        if (!process.waitForFinished(180000)) {
            ADD_FAILURE() << "the console program did not end: " << verb.toStdString();
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        // The bridge user's password never reaches the output (the stand-in administrator's, "x", is too short to
        // look for).
        EXPECT_THAT(result.out, Not(HasSubstr(BRIDGE_PASSWORD))) << verb.toStdString();
        EXPECT_THAT(result.err, Not(HasSubstr(BRIDGE_PASSWORD))) << verb.toStdString();
        return result;
    }
};

TEST_F(ConsoleProgram, ConfigureThenCheckThenCleanup) {
    const Outcome configure = run(QStringLiteral("configure"), {QStringLiteral("--role"), QStringLiteral("Script Role"),
                                                                QStringLiteral("--bridge-user"),
                                                                QStringLiteral("scripted"), QStringLiteral("--yes")});
    EXPECT_EQ(configure.code, 0) << configure.out << configure.err;
    EXPECT_THAT(configure.out, HasSubstr("success: User added successfully"));
    EXPECT_THAT(configure.out, HasSubstr("success: Updating Successful"));
    const std::string config = site->readFile(CONFIG);
    EXPECT_THAT(config, HasSubstr("<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"scripted\"/>"));
    EXPECT_THAT(config, HasSubstr("<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" + site->port() + "\"/>"));
    EXPECT_EQ(site->users(), (std::vector<std::pair<std::string, std::string>>{{"scripted", BRIDGE_PASSWORD}}));

    // The bridge is as the tool sets it; the memory limit and the volumes are not yet, so the whole differs.
    const Outcome check = run(QStringLiteral("check"), {});
    EXPECT_EQ(check.code, 1) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("ok: bridge settings: host 127.0.0.1, port " + site->port() +
                                     ", user scripted, password ********"));
    EXPECT_THAT(check.out, HasSubstr("ok: recorder 127.0.0.1 port " + site->port() +
                                     ": reached, certificate trusted, credentials accepted"));
    EXPECT_THAT(check.out, HasSubstr("differs: memory limit"));

    const Outcome cleanup = run(QStringLiteral("cleanup"), {QStringLiteral("--json")});
    EXPECT_EQ(cleanup.code, 0) << cleanup.out << cleanup.err;
    const auto result = nlohmann::json::parse(cleanup.out);
    EXPECT_EQ(result["verb"], "cleanup");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["filesChanged"], (nlohmann::json{CONFIG, LOGGER}));
    EXPECT_EQ(site->readFile(CONFIG).find("<Hv>"), std::string::npos);
    EXPECT_EQ(site->readFile(LOGGER).find("CmnServ.HvStorage"), std::string::npos);
}

TEST_F(ConsoleProgram, ReduceMemorySetsTheLimitThroughTheRealServiceManager) {
    const int startsBefore = site->serviceStarts();
    const Outcome reduce = run(QStringLiteral("reduce-memory"), {});
    EXPECT_EQ(reduce.code, 0) << reduce.out << reduce.err;
    const long long totalMiB = static_cast<long long>(site->platform().system.totalPhysicalMemory() / 1048576);
    const long long limit = std::max(totalMiB / 4, 1500LL);
    EXPECT_THAT(site->appParameters(), HasSubstr(" -Xmx" + std::to_string(limit) + "m "));
    EXPECT_THAT(reduce.out, HasSubstr("info: Successfully updated maximum memory to "));
    EXPECT_THAT(reduce.out, HasSubstr("GB for Halvorn Pro Server"));
    EXPECT_EQ(site->serviceStarts(), startsBefore + 1);
}

} // namespace
} // namespace hvdlk::test
