#pragma once

// The file system of the machine the tests run on, by one name on every system (CMake puts this folder or
// posix/ on the include path): here the Win32 backend on the machine's own drives.

#include "platform/win32/Win32Platform.h"

namespace hvdlk::test {

using MachineFileSystem = win32::Win32FileSystem;

} // namespace hvdlk::test
