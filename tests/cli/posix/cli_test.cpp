// hvDlkConfigCli run as a script runs it: a process on the demo machine (tools/demo-site) against the recording
// server's stand-in, judged by its exit code, its output, the machine's files and what the server was sent.

#include "tests/support/StandinFixture.h"
#include "tests/support/TempSystemRoot.h"

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace hvdlk::test {
namespace {

constexpr int PATIENCE_MS = 60000; // a bound on the wait for the program, never reached when it works

const std::string CONFIG = "C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg";
const std::string LOGGER = "C:\\ProgramData\\Morvane\\DaemonLogger.xml";
const std::string PARAMETERS = "C:\\Windows\\services\\Halvorn Pro Server.parameters";
const std::string STARTS = "C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm-state\\Halvorn Pro Server.starts";
const std::string VOLUME_E = "E:\\MorvaneData\\Volume01\\volume.mvconfig";
const std::string VOLUME_F = "F:\\MorvaneData\\Volume01\\volume.mvconfig";
const std::string BRIDGE_PASSWORD = "br1dge-Secret";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json json() const { return nlohmann::json::parse(out); }
};

class Cli : public ::testing::Test {
protected:
    Cli() {
        const std::string layOut = std::string(HVDLK_DEMO_SITE) + "/lay-out '" + root.root() + "'";
        if (std::system(layOut.c_str()) != 0)
            throw std::runtime_error("could not lay out the demo machine");
    }

    // The program with these arguments; the passwords in their variables unless `environment` says otherwise
    // ("NAME=value", or "NAME" to leave it unset). Whatever it prints never holds a password.
    Outcome cli(QStringList arguments, const std::vector<std::string>& environment = {},
                const std::string& input = {}) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("HVDLK_SYSTEM_ROOT"), QString::fromStdString(root.root()));
        variables.insert(QStringLiteral("HVDLK_PASSWORD"), QString::fromStdString(STANDIN_ADMIN_PASSWORD));
        variables.insert(QStringLiteral("HVDLK_BRIDGE_PASSWORD"), QString::fromStdString(BRIDGE_PASSWORD));
        for (const std::string& entry : environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos)
                variables.remove(QString::fromStdString(entry));
            else
                variables.insert(QString::fromStdString(entry.substr(0, equals)),
                                 QString::fromStdString(entry.substr(equals + 1)));
        }
        QProcess process;
        process.setProcessEnvironment(variables);
        process.start(QStringLiteral(HVDLK_CLI_PATH), arguments);
        Outcome run;
        if (!process.waitForStarted(PATIENCE_MS))
            return run;
        process.write(input.data(), static_cast<qint64>(input.size()));
        process.closeWriteChannel();
        if (!process.waitForFinished(PATIENCE_MS)) {
            process.kill();
            process.waitForFinished(PATIENCE_MS);
            ADD_FAILURE() << "the program did not end";
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        for (const std::string& secret : {STANDIN_ADMIN_PASSWORD, BRIDGE_PASSWORD}) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << "a password on standard output:\n" << run.out;
            EXPECT_EQ(run.err.find(secret), std::string::npos) << "a password on standard error:\n" << run.err;
        }
        return run;
    }

    QStringList recorder() const {
        return {QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"),    QString::fromStdString(server.port()),
                QStringLiteral("--user"),    QString::fromStdString(STANDIN_ADMIN)};
    }
    QStringList configure() const {
        return QStringList{QStringLiteral("configure")} + recorder() +
               QStringList{QStringLiteral("--role"), QStringLiteral("BridgeRole"), QStringLiteral("--bridge-user"),
                           QStringLiteral("bridge")};
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> list;
        for (const auto& request : server.server->requests())
            list.push_back(request.method);
        return list;
    }
    // Every file a command may change, and the service's start parameters and restarts.
    std::vector<std::string> machineState() const {
        std::vector<std::string> state;
        for (const std::string& path : {CONFIG, LOGGER, VOLUME_E, VOLUME_F, PARAMETERS})
            state.push_back(root.readFile(path));
        state.push_back(std::filesystem::exists(root.host(STARTS)) ? root.readFile(STARTS) : std::string());
        return state;
    }

    TempSystemRoot root;
    StandinFixture server;
};

TEST_F(Cli, ServerVerbsWithAWrongPortFail) {
    const RefusingPort refusing;
    for (const char* verb : {"storage-target-size", "remove-assigned-devices", "prepare-storage-volume"}) {
        const Outcome run = cli({QString::fromLatin1(verb), QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("--port"), QString::fromStdString(refusing.port()),
                                 QStringLiteral("--user"), QStringLiteral("admin"), QStringLiteral("--yes")});
        EXPECT_EQ(run.code, 1) << verb << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find("error: "), std::string::npos) << verb;
    }
}

// The programs the commands start (nssm, the volume tool) inherit neither password variable.
TEST_F(Cli, ThePasswordVariablesAreNotHandedToTheProgramsStarted) {
    const std::string nssm = "C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm.exe";
    const std::string fsutil = "C:\\Windows\\System32\\fsutil.exe";
    for (const std::string& program : {nssm, fsutil}) {
        // The program as it was, behind one that notes the password variables it was given.
        std::filesystem::rename(root.host(program), root.host(program + ".real"));
        root.writeFile(program, "#!/bin/sh\nseen=\"$0.seen\"\n: >>\"$seen\"\n"
                                "env | grep '^HVDLK_.*PASSWORD' >>\"$seen\"\nexec \"$0.real\" \"$@\"\n");
        std::filesystem::permissions(root.host(program), std::filesystem::perms::owner_all);
    }
    ASSERT_EQ(cli({QStringLiteral("reduce-memory")}).code, 0);
    ASSERT_EQ(cli(QStringList{QStringLiteral("storage-target-size")} + recorder() + QStringList{"--yes"}).code, 0);
    for (const std::string& program : {nssm, fsutil}) {
        ASSERT_TRUE(std::filesystem::exists(root.host(program + ".seen"))) << program << " did not run";
        EXPECT_EQ(root.readFile(program + ".seen"), "") << program;
    }
}

// The program on a terminal of its own, asking for the administrator's password with --password-stdin (and the
// options `more`): its process and the terminal's other end, once it has asked (bounded: it asks at once); the
// process is 0 when it did not ask.
std::pair<pid_t, int> atHiddenPrompt(const char* program = HVDLK_CLI_PATH, std::vector<std::string> more = {}) {
    std::vector<std::string> words{program, "check",  "--address", "127.0.0.1",       "--port",
                                   "1",     "--user", "admin",     "--password-stdin"};
    words.insert(words.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return {0, -1};
    if (child == 0) {
        execv(program, argv.data());
        _exit(127);
    }
    const std::string prompt = "Password of the recorder's administrator: ";
    std::string shown;
    while (shown.find(prompt) == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, PATIENCE_MS) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    if (shown.find(prompt) == std::string::npos) {
        ADD_FAILURE() << "no prompt, only: " << shown;
        return {0, terminal};
    }
    return {child, terminal};
}

// On a terminal, --password-stdin asks for the password and reads it without echo; a Ctrl-C that ends the
// program while it waits leaves the terminal echoing again.
TEST_F(Cli, CtrlCDuringAHiddenReadLeavesTheTerminalEchoing) {
    const std::pair<pid_t, int> started = atHiddenPrompt();
    const pid_t child = started.first;
    const int terminal = started.second;
    ASSERT_GT(child, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u) << "the password would be echoed";

    const char interrupt = static_cast<char>(mode.c_cc[VINTR]);
    ASSERT_EQ(write(terminal, &interrupt, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    close(terminal);
}

// A run given up at its time limit while it waits at the hidden prompt (nothing can stop a read of the terminal)
// ends the process with its result, and the terminal echoing again.
TEST_F(Cli, ARunGivenUpAtTheHiddenPromptLeavesTheTerminalEchoing) {
    const std::pair<pid_t, int> started = atHiddenPrompt(HVDLK_CONSOLE_AT_ITS_LIMIT, {"--timeout", "30"});
    const pid_t child = started.first;
    const int terminal = started.second;
    ASSERT_GT(child, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    ASSERT_EQ(mode.c_lflag & ECHO, 0u) << "the password would be echoed";

    ASSERT_EQ(kill(child, SIGUSR1), 0); // the limit passes, and the grace period with it
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << "the terminal was left without echo";
    std::string shown;
    for (pollfd ready{terminal, POLLIN, 0}; poll(&ready, 1, PATIENCE_MS) > 0;) {
        char buffer[256];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(shown.find("The run did not end within --timeout 30 seconds"), std::string::npos) << shown;
    close(terminal);
}

// Ctrl-Z at a hidden prompt gives the shell its terminal back echoing; `fg` (SIGCONT) hides the input again.
TEST_F(Cli, ASuspendedHiddenReadEchoesWhileStoppedAndHidesAgainWhenContinued) {
    const std::pair<pid_t, int> started = atHiddenPrompt();
    const pid_t child = started.first;
    const int terminal = started.second;
    ASSERT_GT(child, 0);
    const auto echoing = [&] {
        termios mode{};
        EXPECT_EQ(tcgetattr(terminal, &mode), 0);
        return (mode.c_lflag & ECHO) != 0;
    };
    ASSERT_FALSE(echoing());

    ASSERT_EQ(kill(child, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_TRUE(echoing()) << "the stopped program left the terminal without echo";

    ASSERT_EQ(kill(child, SIGCONT), 0);
    ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
    // The continued program hides the input again as it goes on; bounded, never reached when it works.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PATIENCE_MS);
    while (echoing() && std::chrono::steady_clock::now() < deadline)
        sched_yield();
    EXPECT_FALSE(echoing()) << "the password would be echoed after fg";

    // The read goes on: a line typed ends it.
    ASSERT_EQ(write(terminal, "x\n", 2), 2);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(echoing());
    close(terminal);
}

// Standard input read as the program reads it: a CR before the line end (a Windows writer's) is no part of the
// password.
TEST_F(Cli, AWindowsLineEndOnStandardInputIsNoPartOfThePassword) {
    const Outcome run =
        cli(configure() + QStringList{"--yes", "--password-stdin", "--bridge-password-stdin"},
            {"HVDLK_PASSWORD", "HVDLK_BRIDGE_PASSWORD"}, STANDIN_ADMIN_PASSWORD + "\r\n" + BRIDGE_PASSWORD + "\r\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(root.readFile(CONFIG).find("value=\"" + BRIDGE_PASSWORD + "\""), std::string::npos);
}

TEST_F(Cli, VersionAndHelp) {
    const Outcome version = cli({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "hvDlkConfigCli " HVDLK_VERSION "\n");
    for (const char* verb : {"configure", "cleanup", "prepare-storage-volume", "storage-target-size",
                             "remove-assigned-devices", "reduce-memory", "check"}) {
        const Outcome help = cli({QString::fromLatin1(verb), QStringLiteral("--help")});
        EXPECT_EQ(help.code, 0) << verb;
        EXPECT_NE(help.out.find("--json"), std::string::npos) << verb;
        // An example of the verb, the variables it reads, the exit codes.
        EXPECT_NE(help.out.find(std::string("Examples:\n  hvDlkConfigCli ") + verb), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Exit codes:"), std::string::npos) << verb;
        EXPECT_EQ(help.out.find("HVDLK_BRIDGE_PASSWORD") != std::string::npos, std::string(verb) == "configure")
            << help.out;
        EXPECT_EQ(help.out.find("  4  check:") != std::string::npos, std::string(verb) == "check") << help.out;
    }
    const Outcome all = cli({QStringLiteral("--help")});
    EXPECT_NE(all.out.find("HVDLK_PASSWORD"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("hvDlkConfigCli --version --json"), std::string::npos) << all.out;

    // The tool's and the result schema's versions, for a script that checks what it runs.
    const Outcome asJson = cli({QStringLiteral("--version"), QStringLiteral("--json")});
    EXPECT_EQ(asJson.code, 0);
    const nlohmann::json versions = asJson.json();
    EXPECT_EQ(versions["toolVersion"], HVDLK_VERSION);
    EXPECT_EQ(versions["schemaVersion"], 1);
}

} // namespace
} // namespace hvdlk::test
