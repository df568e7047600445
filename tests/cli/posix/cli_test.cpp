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

TEST_F(Cli, ConfigureCreatesTheBridgeUserAndWritesItIntoTheConfiguration) {
    const Outcome run = cli(configure() + QStringList{QStringLiteral("--yes"), QStringLiteral("--json")});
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

    bool made = false;
    for (const auto& user : server.server->users())
        made = made || (user.name == "bridge" && user.password == BRIDGE_PASSWORD);
    EXPECT_TRUE(made);
    const std::string config = root.readFile(CONFIG);
    EXPECT_NE(config.find("name=\"HvUsernames\" type=\"String\" value=\"bridge\""), std::string::npos);
    EXPECT_NE(config.find("value=\"" + BRIDGE_PASSWORD + "\""), std::string::npos);
}

TEST_F(Cli, ConfigureTellsEachMessageOnALineWithItsKind) {
    const Outcome run = cli(configure() + QStringList{QStringLiteral("--yes")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "info: Connection Successful\ninfo: Role Created\nsuccess: User added successfully\n"
                       "info: Updated " +
                           CONFIG + "\nsuccess: Updating Successful\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(Cli, ConfigureWithRefusedCredentialsFailsOnStandardErrorAndChangesNothing) {
    const std::vector<std::string> before = machineState();
    const Outcome run = cli(configure() + QStringList{QStringLiteral("--yes")}, {"HVDLK_PASSWORD=wrong-password"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("error: An error occurred: "), std::string::npos) << run.err;
    EXPECT_EQ(machineState(), before);
    EXPECT_TRUE(server.server->users().size() <= 1) << "a user was made";
}

TEST_F(Cli, ABridgePasswordTooShortFailsOnceInsteadOfAskingAgain) {
    const Outcome run = cli(configure() + QStringList{QStringLiteral("--yes"), QStringLiteral("--json")},
                            {"HVDLK_BRIDGE_PASSWORD=short"});
    EXPECT_EQ(run.code, 1);
    const nlohmann::json messages = run.json()["messages"];
    EXPECT_EQ(messages.back()["text"], "Add New User Operation Aborted ");
    EXPECT_EQ(methods(), std::vector<std::string>{"GET"});
}

TEST_F(Cli, CleanupTakesTheBridgeOutAndAFolderGivenUpFrontAnswersTheFolderPrompt) {
    ASSERT_EQ(cli(configure() + QStringList{QStringLiteral("--yes")}).code, 0);
    // The configuration moved where no search finds it: without its folder the command fails as when the
    // prompt is cancelled, with it the command goes on there.
    root.makeFolder("C:\\Elsewhere");
    std::filesystem::rename(root.host(CONFIG), root.host("C:\\Elsewhere\\VmsDaemonConfig.cfg"));
    const Outcome without = cli({QStringLiteral("cleanup")});
    EXPECT_EQ(without.code, 1);
    // A failure, told as one on standard error whichever way the window shows it.
    EXPECT_NE(without.err.find("error: VmsDaemonConfig.cfg file not found!"), std::string::npos) << without.err;

    const Outcome run = cli({QStringLiteral("cleanup"), QStringLiteral("--json"), QStringLiteral("--daskel-folder"),
                             QString::fromStdString(root.host("C:\\Elsewhere"))});
    ASSERT_EQ(run.code, 0) << run.out;
    const nlohmann::json result = run.json();
    EXPECT_EQ(result["filesChanged"].size(), 2u);
    EXPECT_EQ(result["messages"].back()["text"], "Cleanup complete.");
    EXPECT_EQ(root.readFile("C:\\Elsewhere\\VmsDaemonConfig.cfg").find("HvUsernames"), std::string::npos);
    EXPECT_EQ(root.readFile(LOGGER).find("CmnServ.HvStorage.HvTimelineLoader"), std::string::npos);
}

TEST_F(Cli, ReduceMemorySetsTheLimitAndRestartsTheService) {
    const Outcome run = cli({QStringLiteral("reduce-memory"), QStringLiteral("--json")});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const nlohmann::json result = run.json();
    const long long limit = result["memoryLimitMiB"];
    EXPECT_GE(limit, 1500);
    EXPECT_EQ(result["service"], "Halvorn Pro Server");
    EXPECT_NE(root.readFile(PARAMETERS).find("-Xmx" + std::to_string(limit) + "m"), std::string::npos);
    EXPECT_NE(root.readFile(STARTS), "");
}

TEST_F(Cli, ReduceMemoryWithoutNssmFails) {
    std::filesystem::remove(root.host("C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm.exe"));
    const Outcome run = cli({QStringLiteral("reduce-memory")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("error: An error occurred while updating memory usage: nssm.exe not found"),
              std::string::npos)
        << run.err;
}

TEST_F(Cli, StorageTargetSizeSetsEachVolumeToItsDisk) {
    const Outcome run =
        cli(QStringList{QStringLiteral("storage-target-size")} + recorder() + QStringList{"--yes", "--json"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const nlohmann::json volumes = run.json()["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]["file"], VOLUME_E);
    EXPECT_EQ(volumes[0]["targetSize"], "4000787030016");
    EXPECT_EQ(volumes[1]["file"], VOLUME_F);
    EXPECT_EQ(volumes[1]["targetSize"], "8001563222016");
    EXPECT_NE(root.readFile(VOLUME_E).find("<TargetSize>4000787030016</TargetSize>"), std::string::npos);
    EXPECT_EQ(methods().back(), "DELETE");
}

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

TEST_F(Cli, RecorderJobsSucceed) {
    for (const char* verb : {"remove-assigned-devices", "prepare-storage-volume"}) {
        const Outcome run = cli(QStringList{QString::fromLatin1(verb)} + recorder() + QStringList{"--yes", "--json"});
        EXPECT_EQ(run.code, 0) << verb << "\n" << run.out << run.err;
        EXPECT_EQ(run.json()["ok"], true) << verb;
    }
}

// Without --yes and without a terminal, every question is declined: exit code 3, and nothing changed.
TEST_F(Cli, AQuestionWithoutATerminalIsDeclined) {
    const std::vector<std::string> before = machineState();
    for (const QString& verb : {QStringLiteral("storage-target-size"), QStringLiteral("remove-assigned-devices"),
                                QStringLiteral("prepare-storage-volume")}) {
        const Outcome run = cli(QStringList{verb} + recorder());
        EXPECT_EQ(run.code, 3) << verb.toStdString() << run.out << run.err;
        EXPECT_NE(run.err.find("--yes"), std::string::npos) << run.err;
    }
    const Outcome configureRun = cli(configure());
    EXPECT_EQ(configureRun.code, 3);
    EXPECT_TRUE(server.server->requests().empty());
    EXPECT_EQ(machineState(), before);
}

// A dry run changes no file and no service, and sends the recorder nothing but reads.
TEST_F(Cli, ADryRunChangesNothingAndShowsWhatWouldChange) {
    struct Case {
        QStringList arguments;
        std::string shown; // in the text output
    };
    const std::vector<Case> cases = {
        {configure(), "+\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"********\"/>"},
        {{QStringLiteral("cleanup")}, "--- " + LOGGER},
        {QStringList{QStringLiteral("storage-target-size")} + recorder(), "+  <TargetSize>4000787030016</TargetSize>"},
        {{QStringLiteral("reduce-memory")}, "Start parameters that would be set for Halvorn Pro Server: "},
    };
    const std::vector<std::string> before = machineState();
    for (const Case& c : cases) {
        const Outcome run = cli(c.arguments + QStringList{QStringLiteral("--yes"), QStringLiteral("--dry-run")});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("info: Updated "), std::string::npos) << run.out;
        const Outcome json = cli(c.arguments + QStringList{"--yes", "--dry-run", "--json"});
        const nlohmann::json result = json.json();
        EXPECT_EQ(result["dryRun"], true);
        EXPECT_FALSE(result["diffs"].empty() && result["startParameters"].empty());
        // Nothing changed, and what would is said so.
        EXPECT_EQ(result["filesChanged"], nlohmann::json::array());
        EXPECT_EQ(result["filesThatWouldChange"].size(), result["diffs"].size()) << json.out;
    }
    EXPECT_EQ(machineState(), before);
    for (const std::string& method : methods())
        EXPECT_EQ(method, "GET");
    EXPECT_TRUE(server.server->users().size() <= 1);
}

TEST_F(Cli, CheckTellsWhatDiffersAndIsCleanAfterTheCommands) {
    const Outcome fresh = cli(QStringList{QStringLiteral("check")} + recorder());
    EXPECT_EQ(fresh.code, 4); // differs, nothing failed
    EXPECT_NE(fresh.out.find("differs: bridge settings: none in " + CONFIG), std::string::npos) << fresh.out;
    EXPECT_NE(fresh.out.find("ok: recorder 127.0.0.1 port " + server.port() +
                             ": reached, certificate trusted, credentials accepted"),
              std::string::npos)
        << fresh.out;

    ASSERT_EQ(cli(configure() + QStringList{QStringLiteral("--yes")}).code, 0);
    ASSERT_EQ(cli({QStringLiteral("reduce-memory")}).code, 0);
    ASSERT_EQ(cli(QStringList{QStringLiteral("storage-target-size")} + recorder() + QStringList{"--yes"}).code, 0);
    const Outcome run = cli(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + recorder());
    EXPECT_EQ(run.code, 0) << run.out;
    // Held by name: a range over a member of the temporary would outlive it.
    const auto checked = run.json();
    for (const auto& item : checked["items"])
        EXPECT_EQ(item["state"], "ok") << item.dump();
    EXPECT_NE(run.out.find("password ********"), std::string::npos);

    const Outcome refused = cli(QStringList{QStringLiteral("check")} + recorder(), {"HVDLK_PASSWORD=wrong-password"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("failed: recorder 127.0.0.1"), std::string::npos) << refused.out;
}

// An address or port that would make the URL name another host than the one typed ("user@host" as the address,
// "port@host" as the port) is refused by every verb that reaches the recorder, check included, before anything
// is sent: the stand-in on 127.0.0.1 hears nothing.
TEST_F(Cli, TheCredentialsGoOnlyToTheAddressTyped) {
    const QString port = QString::fromStdString(server.port());
    const struct {
        QString address;
        QString port;
    } sites[] = {
        {QStringLiteral("bogus@127.0.0.1"), port},
        {QStringLiteral("127.0.0.1"), QStringLiteral("443@127.0.0.1:") + port},
        {QStringLiteral("127.0.0.1:") + port + QStringLiteral("#"), port},
        {QStringLiteral("1.2.3.4.."), port},
        {QStringLiteral(".."), port},
    };
    for (const auto& site : sites) {
        const QStringList typed = {QStringLiteral("--address"), site.address,
                                   QStringLiteral("--port"),    site.port,
                                   QStringLiteral("--user"),    QString::fromStdString(STANDIN_ADMIN)};
        for (const char* verb :
             {"check", "storage-target-size", "remove-assigned-devices", "prepare-storage-volume", "configure"}) {
            QStringList arguments = QStringList{QString::fromLatin1(verb)} + typed + QStringList{"--json"};
            if (std::string(verb) != "check")
                arguments << "--yes";
            if (std::string(verb) == "configure")
                arguments << "--role"
                          << "BridgeRole"
                          << "--bridge-user"
                          << "bridge";
            const Outcome run = cli(arguments);
            const std::string what = std::string(verb) + " " + site.address.toStdString() + " " +
                                     site.port.toStdString() + "\n" + run.out + run.err;
            EXPECT_EQ(run.code, 1) << what;
            EXPECT_NE(
                run.out.find(site.port == port ? "The IP address is invalid or malformed:" : "Invalid port number: "),
                std::string::npos)
                << what;
        }
    }
    EXPECT_TRUE(server.server->requests().empty()) << methods().size() << " requests reached the stand-in";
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

// A misplaced option is refused by its name; a mistyped one, like the words around it, is only counted, never
// printed back, as any of them may be a password.
TEST_F(Cli, ARefusedCommandLineNeverShowsTheValuesTyped) {
    const QString secret = QStringLiteral("S3cr3t-typed");
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {QStringList{"check"} + recorder() + QStringList{"--pasword", secret}, "2 words that are not taken"},
        {QStringList{"--password", secret, "check"} + recorder(), "--password"},
        {QStringList{"check"} + recorder() + QStringList{"--password-stdin=" + secret}, "--password-stdin"},
        {QStringList{"configure"} + recorder() + QStringList{"--bridge-pasword=" + secret}, "1 word that is not taken"},
        {QStringList{"check"} + recorder() + QStringList{secret}, "not taken"},
        {QStringList{secret}, "not a verb"},
    };
    for (const auto& [arguments, said] : cases) {
        const Outcome run = cli(arguments);
        const std::string what = arguments.join(' ').toStdString() + "\n" + run.out + run.err;
        EXPECT_EQ(run.code, 2) << what;
        EXPECT_NE(run.err.find(said), std::string::npos) << what;
        EXPECT_EQ((run.out + run.err).find(secret.toStdString()), std::string::npos) << what;
    }
}

// Masking is by where a password stands, never by its text: a short administrator's password ("e") leaves every
// "e" of the output as it is.
TEST_F(Cli, APasswordsLettersElsewhereInTheOutputAreLeftAlone) {
    const Outcome run = cli(QStringList{QStringLiteral("check")} + recorder(), {"HVDLK_PASSWORD=e"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("ok: daemon configuration: " + CONFIG), std::string::npos) << run.out;
}

TEST_F(Cli, UsageErrors) {
    struct Case {
        QStringList arguments;
        std::vector<std::string> environment;
        std::string said;
    };
    const std::vector<Case> cases = {
        {QStringList{"configure"} + recorder() + QStringList{"--password", "x"}, {}, "HVDLK_PASSWORD"},
        {configure() + QStringList{"--bridge-password", "x"}, {}, "HVDLK_BRIDGE_PASSWORD"},
        {QStringList{"check"} + recorder(), {"HVDLK_PASSWORD"}, "--password-stdin"},
        {QStringList{"configure"} + recorder(), {}, "--role"},
        {{"no-such-verb"}, {}, ""},
        {{}, {}, "configure"},
    };
    for (const Case& c : cases) {
        const Outcome run = cli(c.arguments, c.environment);
        EXPECT_EQ(run.code, 2) << c.arguments.join(' ').toStdString() << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(Cli, PasswordsComeFromStandardInputInOrder) {
    const Outcome run =
        cli(configure() + QStringList{"--yes", "--password-stdin", "--bridge-password-stdin"},
            {"HVDLK_PASSWORD", "HVDLK_BRIDGE_PASSWORD"}, STANDIN_ADMIN_PASSWORD + "\r\n" + BRIDGE_PASSWORD + "\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(root.readFile(CONFIG).find("value=\"" + BRIDGE_PASSWORD + "\""), std::string::npos);
}

// A password that is not UTF-8 text would reach the recorder or Daskel's file as other characters: refused
// before anything is sent.
TEST_F(Cli, APasswordThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
    const Outcome run = cli(configure() + QStringList{"--yes", "--bridge-password-stdin"}, {"HVDLK_BRIDGE_PASSWORD"},
                            "Br\xFC"
                            "cke-secret\n");
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("the password of the bridge user is not UTF-8 text"), std::string::npos) << run.err;
    EXPECT_TRUE(server.server->requests().empty());
}

// On a terminal, --password-stdin asks for the password and reads it without echo; a Ctrl-C that ends the
// program while it waits leaves the terminal echoing again.
TEST_F(Cli, CtrlCDuringAHiddenReadLeavesTheTerminalEchoing) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(HVDLK_CLI_PATH, HVDLK_CLI_PATH, "check", "--address", "127.0.0.1", "--port", "1", "--user", "admin",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Everything the program writes until it asks (bounded: it asks at once).
    std::string shown;
    while (shown.find("Password of the recorder's administrator: ") == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, PATIENCE_MS) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(shown.find("Password of the recorder's administrator: "), std::string::npos) << shown;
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

// Ctrl-Z at a hidden prompt gives the shell its terminal back echoing; `fg` (SIGCONT) hides the input again.
TEST_F(Cli, ASuspendedHiddenReadEchoesWhileStoppedAndHidesAgainWhenContinued) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(HVDLK_CLI_PATH, HVDLK_CLI_PATH, "check", "--address", "127.0.0.1", "--port", "1", "--user", "admin",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string shown;
    while (shown.find("Password of the recorder's administrator: ") == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, PATIENCE_MS) <= 0)
            break;
        char buffer[256];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_NE(shown.find("Password of the recorder's administrator: "), std::string::npos) << shown;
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

TEST_F(Cli, VersionAndHelp) {
    const Outcome version = cli({QStringLiteral("--version")});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "hvDlkConfigCli " HVDLK_VERSION "\n");
    for (const char* verb : {"configure", "cleanup", "prepare-storage-volume", "storage-target-size",
                             "remove-assigned-devices", "reduce-memory", "check"}) {
        const Outcome help = cli({QString::fromLatin1(verb), QStringLiteral("--help")});
        EXPECT_EQ(help.code, 0) << verb;
        EXPECT_NE(help.out.find("--json"), std::string::npos) << verb;
    }
}

} // namespace
} // namespace hvdlk::test
