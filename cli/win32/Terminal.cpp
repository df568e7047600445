#include "cli/Terminal.h"

#include "platform/win32/WideText.h"

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <vector>
#include <windows.h>

namespace hvdlk::cli {

namespace {

HANDLE standardInput() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The console's mode before echo was turned off, while it is off: what the handler of Ctrl-C puts back.
HANDLE echoInput = nullptr;
DWORD echoMode = 0;
volatile LONG echoOffNow = 0;

BOOL WINAPI restoreEchoOnBreak(DWORD) {
    if (InterlockedCompareExchange(&echoOffNow, 0, 1) == 1)
        SetConsoleMode(echoInput, echoMode);
    // The usual handling follows: the program ends.
    return FALSE;
}

// Echo off for as long as it lives, when standard input is a console.
class EchoOff {
public:
    explicit EchoOff(bool wanted) {
        if (!wanted || !inputIsTerminal())
            return;
        echoInput = standardInput();
        if (!GetConsoleMode(echoInput, &echoMode))
            return;
        SetConsoleCtrlHandler(&restoreEchoOnBreak, TRUE);
        InterlockedExchange(&echoOffNow, 1);
        active_ = SetConsoleMode(echoInput, echoMode & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
        if (!active_) {
            InterlockedExchange(&echoOffNow, 0);
            SetConsoleCtrlHandler(&restoreEchoOnBreak, FALSE);
        }
    }
    ~EchoOff() {
        if (!active_)
            return;
        if (InterlockedCompareExchange(&echoOffNow, 0, 1) == 1)
            SetConsoleMode(echoInput, echoMode);
        SetConsoleCtrlHandler(&restoreEchoOnBreak, FALSE);
        std::cerr << std::endl; // the Enter typed was not echoed either
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

// A line typed in the console, as the characters typed; nothing at its end.
std::optional<std::string> readConsoleLine(HANDLE input) {
    return consoleLine([input]() -> std::optional<std::wstring> {
        wchar_t buffer[256];
        DWORD got = 0;
        if (!ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &got, nullptr) || got == 0)
            return std::nullopt;
        return std::wstring(buffer, got);
    });
}

// UTF-8 written to a console, shown as its characters: whole sequences are handed to the console's wide API
// (a sequence split over two writes waits for its end).
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        pending_ += traits_type::to_char_type(c);
        if (c == '\n' || pending_.size() >= 4096)
            flushWhole();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        flushWhole();
        return count;
    }
    int sync() override {
        flushWhole();
        return 0;
    }

private:
    void flushWhole() {
        std::size_t whole = pending_.size();
        // Back to the start of a sequence that the text does not yet hold whole.
        std::size_t lead = whole;
        while (lead > 0 && whole - lead < 4 && (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const unsigned char first = static_cast<unsigned char>(pending_[lead - 1]);
            const std::size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (need > whole - (lead - 1))
                whole = lead - 1;
        }
        if (whole == 0)
            return;
        const int size = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), int(whole), nullptr, 0);
        if (size > 0) {
            std::vector<wchar_t> wide(static_cast<std::size_t>(size));
            MultiByteToWideChar(CP_UTF8, 0, pending_.data(), int(whole), wide.data(), size);
            DWORD written = 0;
            WriteConsoleW(console_, wide.data(), DWORD(wide.size()), &written, nullptr);
        }
        pending_.erase(0, whole);
    }

    HANDLE console_;
    std::string pending_;
};

} // namespace

std::optional<std::string> consoleLine(const std::function<std::optional<std::wstring>()>& readChunk) {
    std::wstring line;
    for (;;) {
        const std::optional<std::wstring> chunk = readChunk();
        if (!chunk)
            return line.empty() ? std::nullopt : std::optional<std::string>(win32::toUtf8(line));
        line += *chunk;
        const std::size_t end = line.find(L'\n');
        if (end != std::wstring::npos) {
            line.resize(end);
            break;
        }
        // Ctrl-Z at the start of a line ends the input, as it does for any console program.
        if (line == L"\x1A")
            return std::nullopt;
    }
    if (!line.empty() && line.back() == L'\r')
        line.pop_back();
    // Ctrl-Z then Enter: the end of the input, as for any console program, never a password of that character.
    if (!line.empty() && line.front() == L'\x1A')
        return std::nullopt;
    return win32::toUtf8(line);
}
void restoreTerminalMode() noexcept {
    if (InterlockedCompareExchange(&echoOffNow, 0, 1) == 1)
        SetConsoleMode(echoInput, echoMode);
}

bool inputIsTerminal() {
    // The C library takes every character device for a terminal, the NUL device included: only a console
    // answers for its mode.
    return isConsole(standardInput());
}

std::optional<std::string> readInputLine(bool hidden, const std::string& prompt) {
    const EchoOff echo(hidden);
    if (!prompt.empty())
        std::cerr << prompt << std::flush;
    if (isConsole(standardInput()))
        return readConsoleLine(standardInput());
    return readStreamLine();
}

std::optional<std::string> takeEnvironmentVariable(const char* name) {
    const std::wstring wideName = win32::toWide(name);
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(length < size ? length : 0);
    // Out of the system's block, which programs started later inherit, and the C library's copy.
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    _wputenv((wideName + L"=").c_str());
    return win32::toUtf8(value);
}

void useUnicodeConsole() {
    static ConsoleBuffer* out = nullptr;
    static ConsoleBuffer* err = nullptr;
    if (HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE); !out && isConsole(handle)) {
        out = new ConsoleBuffer(handle);
        std::cout.rdbuf(out);
    }
    if (HANDLE handle = GetStdHandle(STD_ERROR_HANDLE); !err && isConsole(handle)) {
        err = new ConsoleBuffer(handle);
        std::cerr.rdbuf(err);
    }
}

} // namespace hvdlk::cli
