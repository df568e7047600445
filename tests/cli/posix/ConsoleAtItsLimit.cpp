// hvDlkConfigCli whose time limit passes when the test says so (SIGUSR1) instead of on the clock: the limit and,
// at once, the end of the grace period, so that a run still waiting is given up. Everything else is the program's
// own: its streams, its terminal and its end of the process. posix/cli_test.cpp starts it on a terminal of its own.

#include "cli/Console.h"
#include "tests/support/ManualAlarm.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class HeldLimitIo : public hvdlk::cli::ProcessIo {
public:
    hvdlk::test::ManualAlarms alarms;
    std::unique_ptr<hvdlk::Alarm> alarm() override { return alarms.make(); }
};

} // namespace

int main(int argc, char* argv[]) {
    // Taken by a thread of its own: blocked before any thread starts, so that every thread has it blocked.
    sigset_t limit;
    sigemptyset(&limit);
    sigaddset(&limit, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &limit, nullptr);
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList given = QCoreApplication::arguments();
    for (int i = 1; i < given.size(); ++i)
        arguments.push_back(given[i].toStdString());
    HeldLimitIo io;
    std::thread passes([&io, limit] {
        int signal = 0;
        if (sigwait(&limit, &signal) != 0)
            return;
        // The limit is the alarm set as the run began; ringing it stops the run and sets the grace period's, whose
        // end gives up a run still waiting and ends the process.
        std::size_t limitAlarm = 0;
        while (limitAlarm < io.alarms.count() && !io.alarms.isSet(limitAlarm))
            ++limitAlarm;
        io.alarms.ring(limitAlarm);
        for (std::size_t i = 0; i < io.alarms.count(); ++i)
            if (i != limitAlarm)
                io.alarms.ring(i);
    });
    passes.detach();
    return hvdlk::cli::runConsole(arguments, io);
}
