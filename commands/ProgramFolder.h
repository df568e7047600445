#pragma once

// The folder this program runs from, as trusted as the code in it: a program that runs as administrator loads its
// libraries and Qt's plugins from there, so whoever may put a file there may run code as administrator.

#include "platform/Platform.h"

#include <string>

namespace hvdlk::commands {

// The warning both front ends give when this program runs as administrator from a folder (or a plugin folder beside
// it) that someone besides Administrators, SYSTEM and TrustedInstaller may write in; empty when it does not run as
// administrator or nobody else may.
std::string programFolderWarning(Platform& machine);

} // namespace hvdlk::commands
