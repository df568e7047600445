// Entry point of hvDlkConfigTool.

#include "app/MainWindow.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QDir>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The title bar follows the dark window; a failure is told on standard output and the tool goes on.
void enable_dark_mode(hvdlk::Platform& platform, hvdlk::MainWindow& window) {
    try {
        platform.executable.enableDarkTitleBar(static_cast<std::uintptr_t>(window.winId()));
    } catch (const std::exception& error) {
        std::cout << "Failed to enable dark mode: " << error.what() << std::endl;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    hvdlk::restrictLibrarySearch();
    // QApplication keeps argc and argv for its whole life: the added texts live until main returns.
    std::vector<std::string> platformArguments = hvdlk::qtPlatformArguments();
    std::vector<char*> arguments(argv, argv + argc);
    for (std::string& argument : platformArguments)
        arguments.push_back(argument.data());
    int qtArgc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(qtArgc, arguments.data());

    hvdlk::NativePlatform native;
    // The tool's own file as Qt knows it, whole and in Unicode: argv[0] may be a bare name found through PATH,
    // and on Windows it comes in the ANSI code page, which not every folder name fits.
    hvdlk::MainWindow window(native.platform(), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    enable_dark_mode(native.platform(), window);
    app.exec();
    return 0;
}
