#include "cli/Terminal.h"

#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace hvdlk::cli {

namespace {

// Echo off for as long as it lives, when standard input is a terminal.
class EchoOff {
public:
    explicit EchoOff(bool wanted) {
        if (!wanted || !inputIsTerminal())
            return;
#ifdef _WIN32
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        if (GetConsoleMode(input_, &mode_) && SetConsoleMode(input_, mode_ & ~DWORD(ENABLE_ECHO_INPUT)))
            active_ = true;
#else
        if (tcgetattr(STDIN_FILENO, &mode_) == 0) {
            termios quiet = mode_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff() {
        if (!active_)
            return;
#ifdef _WIN32
        SetConsoleMode(input_, mode_);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
#endif
        std::cerr << std::endl; // the Enter typed was not echoed either
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
#ifdef _WIN32
    HANDLE input_ = nullptr;
    DWORD mode_ = 0;
#else
    termios mode_{};
#endif
};

} // namespace

bool inputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> readInputLine(bool hidden) {
    const EchoOff echo(hidden);
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace hvdlk::cli
