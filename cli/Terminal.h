#pragma once

// The console as the companion uses it: whether a person types there, one line read from it (without echo for
// a secret), the environment's secrets, and text out. Text inside the tool is UTF-8; on Windows it is read from
// the environment and the console, and written to the console, as Unicode (the wide API), and read from and
// written to a pipe or file as UTF-8. Each system's part is in posix/Terminal.cpp or win32/Terminal.cpp.

#include <functional>
#include <optional>
#include <string>

namespace hvdlk::cli {

// Standard input is a console a person types in (on Windows asked of the console itself: the NUL device or a
// pipe is none).
bool inputIsTerminal();
// One line of standard input without its line end; nothing at its end. A hidden line is not echoed, and the
// echo comes back however the program ends while it waits (Ctrl-C included). `prompt` goes to standard error
// once echo is off, so that nothing typed after it shows.
std::optional<std::string> readInputLine(bool hidden, const std::string& prompt = {});
// One line of standard input read as bytes (a pipe or a file; off Windows a terminal too), without its line end
// and without the byte order mark some writers put first; nothing at its end. The part both systems share.
std::optional<std::string> readStreamLine();
#ifdef _WIN32
// One line typed in a console, from the chunks the console gives (`readChunk` gives nothing at the end of the
// input), as UTF-8 without its line end; nothing at the end of the input, which Ctrl-Z at the start of a line
// also is (Ctrl-Z then Enter is never taken as a line).
std::optional<std::string> consoleLine(const std::function<std::optional<std::wstring>()>& readChunk);
#endif
// Puts the terminal's echo back when a hidden read turned it off: for a program that ends without unwinding.
void restoreTerminalMode() noexcept;
// The value of an environment variable, which is then taken out of this program's environment, so that no
// program it starts inherits it (a password's variable).
std::optional<std::string> takeEnvironmentVariable(const char* name);
// Standard output and standard error write UTF-8 text to a console as the console's own characters. Called
// once, before anything is written.
void useUnicodeConsole();

} // namespace hvdlk::cli
