#include "cli/Terminal.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace hvdlk::cli {

namespace {

// The terminal's settings before echo was turned off, and with it off, while it is off: what a signal that ends or
// stops the program puts back first, and what a continued program sets again.
termios echoMode{};
termios quietMode{};
volatile std::sig_atomic_t echoOffNow = 0;
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGCONT};

extern "C" void restoreEchoAndEnd(int signal) {
    if (echoOffNow) {
        tcsetattr(STDIN_FILENO, TCSANOW, &echoMode);
        echoOffNow = 0;
    }
    // The usual handling follows: the program ends by the signal.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-Z at a hidden prompt: the shell gets its terminal back echoing; `fg` hides the input again.
extern "C" void echoWhileStopped(int signal) {
    if (!echoOffNow)
        return;
    if (signal == SIGTSTP) {
        tcsetattr(STDIN_FILENO, TCSANOW, &echoMode);
        // Stopped here until continued (SIGSTOP cannot be caught or held back).
        kill(getpid(), SIGSTOP);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &quietMode);
}

// Echo off for as long as it lives, when standard input is a terminal.
class EchoOff {
public:
    explicit EchoOff(bool wanted) {
        if (!wanted || !inputIsTerminal() || tcgetattr(STDIN_FILENO, &echoMode) != 0)
            return;
        quietMode = echoMode;
        quietMode.c_lflag &= ~tcflag_t(ECHO);
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
            struct sigaction action {};
            action.sa_handler = &restoreEchoAndEnd;
            sigemptyset(&action.sa_mask);
            sigaction(ENDING_SIGNALS[i], &action, &previous_[i]);
        }
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
            struct sigaction action {};
            action.sa_handler = &echoWhileStopped;
            sigemptyset(&action.sa_mask);
            // The read goes on after the stop.
            action.sa_flags = SA_RESTART;
            sigaction(STOP_SIGNALS[i], &action, &previousStop_[i]);
        }
        echoOffNow = 1;
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietMode) == 0;
        if (!active_)
            restore();
    }
    ~EchoOff() {
        if (!active_)
            return;
        restore();
        std::cerr << std::endl; // the Enter typed was not echoed either
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void restore() {
        if (echoOffNow)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &echoMode);
        echoOffNow = 0;
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
            sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
        for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
            sigaction(STOP_SIGNALS[i], &previousStop_[i], nullptr);
    }

    bool active_ = false;
    struct sigaction previous_[std::size(ENDING_SIGNALS)]{};
    struct sigaction previousStop_[std::size(STOP_SIGNALS)]{};
};

} // namespace

void restoreTerminalMode() noexcept {
    if (echoOffNow) {
        tcsetattr(STDIN_FILENO, TCSANOW, &echoMode);
        echoOffNow = 0;
    }
}

bool inputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

std::optional<std::string> readInputLine(bool hidden, const std::string& prompt) {
    const EchoOff echo(hidden);
    if (!prompt.empty())
        std::cerr << prompt << std::flush;
    return readStreamLine();
}

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    std::string taken = value;
    unsetenv(name);
    return taken;
}

void useUnicodeConsole() {
    // Nothing to do: a terminal here shows the UTF-8 bytes as they are written.
}

} // namespace hvdlk::cli
