#pragma once

// Failures of the Win32 API as PlatformError, with the system's message text.

#include "platform/Platform.h"

#include <string>

namespace hvdlk::win32 {

// The system's text for an error code (or HRESULT), without the line break and final period it ends
// with; "Windows error {code}" when the system has none.
std::string systemMessage(unsigned long code);

// "{system text}: {context}", with NotFound for a missing file or path and AccessDenied for a refusal.
PlatformError systemError(unsigned long code, const std::string& context);

// A path for a message: in single quotes.
std::string quoted(const std::string& path);

// The rest of an open file's bytes, read to its end; `path` names it in a failure. Throws PlatformError.
std::string readFileToEnd(void* file, const std::string& path);

} // namespace hvdlk::win32
