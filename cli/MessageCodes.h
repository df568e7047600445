#pragma once

// The stable code of each kind of message the console shows, for scripts that act on what happened without
// reading the text (which may change wording). Codes never change meaning; new ones may come.

#include <string>

namespace hvdlk::cli {

// The code of a message the commands show: its kind ("info", "success", "error"), title and text.
std::string messageCode(const std::string& kind, const std::string& title, const std::string& text);

} // namespace hvdlk::cli
