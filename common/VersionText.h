#pragma once

#include "platform/Platform.h"

#include <string>

namespace hvdlk {

// The fixed file version of the executable at path as the window's title and the console show it ("1.0.0.25"),
// or "Unknown" when it has none or it cannot be read.
std::string fileVersionText(const Executable& executable, const std::string& path);

} // namespace hvdlk
