// Entry point of hvDlkConfigCli (cli/Console.h).

#include "cli/Console.h"
#include "cli/Terminal.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    hvdlk::restrictLibrarySearch();
    // Whatever escapes still ends with a code the documentation gives (abort's would read as "declined" on
    // Windows).
    std::set_terminate([] {
        hvdlk::cli::restoreTerminalMode();
        std::fputs("error: the program failed unexpectedly\n", stderr);
        std::_Exit(hvdlk::cli::FAILED);
    });
    hvdlk::cli::useUnicodeConsole();
    // Qt Core only: the collection's outcome comes through its event loop, and the arguments and the program's
    // own path come whole and in Unicode from it.
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList given = QCoreApplication::arguments();
    for (int i = 1; i < given.size(); ++i)
        arguments.push_back(given[i].toStdString());
    hvdlk::cli::ProcessIo io;
    return hvdlk::cli::runConsole(arguments, io);
}
