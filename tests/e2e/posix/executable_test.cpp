// The tool's executable itself, started as a technician starts it: what it prints, and the window it shows
// on a real X display (Xvfb) when it is started by its bare name from another folder.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace hvdlk {
namespace {

constexpr int PATIENCE_MS = 30000; // a bound on waits for another process, never reached when it works

// Ends a started process at the end of the test, by its own id.
struct Ended {
    QProcess& process;
    ~Ended() {
        process.kill();
        process.waitForFinished(PATIENCE_MS);
    }
};

TEST(ToolExecutable, TellsOnStandardOutputThatTheDarkTitleBarFailedAndWorksOn) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tool.setProcessEnvironment(environment);
    tool.setProgram(QStringLiteral(HVDLK_TOOL_PATH));
    tool.start();
    Ended ended{tool};
    ASSERT_TRUE(tool.waitForStarted(PATIENCE_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.canReadLine() || tool.state() != QProcess::Running; }, PATIENCE_MS));
    EXPECT_EQ(tool.readLine().toStdString(),
              "Failed to enable dark mode: The dark title bar is not available on this platform\n");
    EXPECT_EQ(tool.state(), QProcess::Running) << "the tool ended after the failure";
}

// An X server of the test's own. Xvfb picks a display number no other server holds and prints it once it
// accepts clients, so nothing is probed and no other server can be mistaken for it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!server_.waitForStarted(PATIENCE_MS))
            return;
        if (QTest::qWaitFor([&] { return server_.canReadLine() || server_.state() != QProcess::Running; },
                            PATIENCE_MS) &&
            server_.canReadLine()) {
            bool number = false;
            const QString line = QString::fromLatin1(server_.readLine()).trimmed();
            line.toInt(&number);
            if (number)
                name = QLatin1Char(':') + line;
        }
    }
    ~VirtualDisplay() {
        server_.kill();
        server_.waitForFinished(PATIENCE_MS);
    }

    // What an X client program prints for these arguments on this display.
    QString run(const QString& program, QStringList arguments) const {
        QProcess client;
        client.start(program, QStringList{QStringLiteral("-display"), name} + arguments);
        client.waitForFinished(PATIENCE_MS);
        return QString::fromUtf8(client.readAllStandardOutput());
    }

    QString name; // empty when no server could be started

private:
    QProcess server_;
};

TEST(ToolExecutable, StartedByItsBareNameFromAnotherFolderItShowsItsVersionAndIcon) {
    for (const char* program : {"Xvfb", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name.isEmpty()) << "Xvfb did not start";

    // As from a command prompt: the tool's folder on the PATH, the working folder elsewhere, and the program
    // named without its folder.
    QTemporaryDir elsewhere;
    const QFileInfo tool(QStringLiteral(HVDLK_TOOL_PATH));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       tool.absolutePath() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("DISPLAY"), display.name);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("HVDLK_SYSTEM_ROOT"));
    QProcess started;
    started.setProcessEnvironment(environment);
    started.setWorkingDirectory(elsewhere.path());
    // QProcess itself would hand the program its full path; the shell passes the bare name on as typed.
    started.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ") + tool.fileName()});
    Ended ended{started};
    ASSERT_TRUE(started.waitForStarted(PATIENCE_MS));

    const QRegularExpression titled(QStringLiteral("(0x[0-9a-f]+) \"(Ver\\. [^\"]*)\""));
    QRegularExpressionMatch window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            window = titled.match(
                display.run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}));
            return window.hasMatch() || started.state() != QProcess::Running;
        },
        PATIENCE_MS));
    ASSERT_TRUE(window.hasMatch()) << "no window appeared: " << started.readAllStandardError().toStdString();
    EXPECT_EQ(window.captured(2).toStdString(), "Ver. " HVDLK_VERSION " HV to DLK Bridge Configuration Tool");
    const QString icon = display.run(QStringLiteral("xprop"),
                                     {QStringLiteral("-id"), window.captured(1), QStringLiteral("_NET_WM_ICON")});
    EXPECT_TRUE(icon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL) = "))) << icon.left(200).toStdString();
}

} // namespace
} // namespace hvdlk
