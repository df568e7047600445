#pragma once

// The console's standard input as the companion uses it: whether a person types there, and one line read from
// it, without echo for a secret.

#include <optional>
#include <string>

namespace hvdlk::cli {

bool inputIsTerminal();
// One line of standard input without its line end; nothing at its end.
std::optional<std::string> readInputLine(bool hidden);

} // namespace hvdlk::cli
