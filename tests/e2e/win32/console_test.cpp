// The console program as an integrator's script runs it, on the Wine machine (tests/e2e/win32/WineSite.cpp):
// the Windows console executable started as a process, passwords in its environment, answers given up front.

#include "tests/e2e/EndToEnd.h"

#include "bridge/ConfigDocument.h"
#include "server/ConnectionUtil.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// How a run is started beyond its verb and options.
struct Start {
    std::string user;                             // the recorder's user; the site's administrator when empty
    std::string adminPassword;                    // in HVDLK_PASSWORD; the administrator's when empty
    std::string bridgePassword = BRIDGE_PASSWORD; // in HVDLK_BRIDGE_PASSWORD; unset when empty
    std::optional<std::string> input;             // standard input's bytes; closed at once when none
    bool inputFromNul = false;                    // standard input from the NUL device
};

class ConsoleProgram : public ::testing::Test {
protected:
    std::unique_ptr<Site> site = openSite();

    // Runs the program with the recorder's options after the verb, as `start` says.
    Outcome run(const QString& verb, QStringList options, const Start& start = {}) {
        QStringList arguments{verb};
        if (verb != QLatin1String("reduce-memory") && verb != QLatin1String("cleanup"))
            arguments << QStringLiteral("--address") << QStringLiteral("127.0.0.1") << QStringLiteral("--port")
                      << QString::fromStdString(site->port()) << QStringLiteral("--user")
                      << QString::fromStdString(start.user.empty() ? site->adminName() : start.user);
        arguments << options;
        QProcess process;
        // Given to the program as Unicode, as Windows keeps the environment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("HVDLK_PASSWORD"),
            QString::fromStdString(start.adminPassword.empty() ? site->adminPassword() : start.adminPassword));
        if (start.bridgePassword.empty())
            environment.remove(QStringLiteral("HVDLK_BRIDGE_PASSWORD"));
        else
            environment.insert(QStringLiteral("HVDLK_BRIDGE_PASSWORD"), QString::fromStdString(start.bridgePassword));
        process.setProcessEnvironment(environment);
        if (start.inputFromNul)
            process.setStandardInputFile(QProcess::nullDevice());
        else
            process.setInputChannelMode(QProcess::ManagedInputChannel);
        process.start(CLI, arguments);
        if (start.input)
            process.write(start.input->data(), static_cast<qint64>(start.input->size()));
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
    EXPECT_EQ(check.code, 4) << check.out << check.err; // differs, nothing failed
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

// Passwords and names that are not ASCII reach the recorder as their UTF-8 bytes and Daskel's file as their text,
// from the environment, from standard input and from the command line alike.
TEST_F(ConsoleProgram, PasswordsAndNamesArriveAsTyped) {
    const std::string admin = "Ädmin-łódź-€1";
    const std::string adminUser = "Wärter-ł";
    const auto sentCredentials = [&] {
        std::vector<std::pair<std::string, std::string>> sent;
        for (const auto& request : site->server().requests())
            sent.emplace_back(request.header("X-Lumora-User").value_or("-"),
                              request.header("X-Lumora-Password").value_or("-"));
        return sent;
    };
    const std::pair<std::string, std::string> typed{ConnectionUtil::base64(adminUser), ConnectionUtil::base64(admin)};

    // The administrator's password from the environment and the user from the command line: the recorder does
    // not know them, and is sent exactly their bytes.
    Start fromVariable;
    fromVariable.user = adminUser;
    fromVariable.adminPassword = admin;
    const Outcome variable = run(QStringLiteral("check"), {}, fromVariable);
    EXPECT_EQ(variable.code, 1) << variable.out << variable.err;
    ASSERT_FALSE(sentCredentials().empty());
    EXPECT_EQ(sentCredentials().back(), typed);
    site->server().reset();

    Start fromInput;
    fromInput.user = adminUser;
    fromInput.adminPassword = "not this one";
    fromInput.input = admin + "\r\n";
    const Outcome piped = run(QStringLiteral("check"), {QStringLiteral("--password-stdin")}, fromInput);
    EXPECT_EQ(piped.code, 1) << piped.out << piped.err;
    ASSERT_FALSE(sentCredentials().empty());
    EXPECT_EQ(sentCredentials().back(), typed);

    // The bridge user and its password, from the environment, then from standard input.
    const std::string bridgeUser = "Brückenwärter-ł";
    const std::vector<std::string> bridgePasswords = {"Brïdge-✓-€-ł9", "Brïdge-€-ł-stdin"};
    for (std::size_t i = 0; i < bridgePasswords.size(); ++i) {
        site->server().reset();
        Start start;
        QStringList options{QStringLiteral("--role"), QStringLiteral("Rôle-€"), QStringLiteral("--bridge-user"),
                            QString::fromStdString(bridgeUser), QStringLiteral("--yes")};
        if (i == 0) {
            start.bridgePassword = bridgePasswords[i];
        } else {
            start.bridgePassword.clear();
            start.input = site->adminPassword() + "\n" + bridgePasswords[i] + "\n";
            options << QStringLiteral("--password-stdin") << QStringLiteral("--bridge-password-stdin");
        }
        const Outcome configure = run(QStringLiteral("configure"), options, start);
        EXPECT_EQ(configure.code, 0) << configure.out << configure.err;
        EXPECT_EQ(site->users(), (std::vector<std::pair<std::string, std::string>>{{bridgeUser, bridgePasswords[i]}}));
        const auto settings = bridgeSettingsIn(parseXmlDocument(site->readFile(CONFIG)));
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->userName, bridgeUser);
        EXPECT_EQ(settings->password, bridgePasswords[i]);
    }
}

// Standard input from the NUL device is no terminal: a question is declined with the hint, never asked.
TEST_F(ConsoleProgram, TheNulDeviceIsNoTerminal) {
    Start start;
    start.inputFromNul = true;
    const Outcome run = this->run(QStringLiteral("storage-target-size"), {}, start);
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("(No answer without a terminal: run with --yes to answer yes.)"));
    EXPECT_THAT(run.err, Not(HasSubstr("[y/N]")));
    EXPECT_TRUE(site->requests().empty());
}

} // namespace
} // namespace hvdlk::test
