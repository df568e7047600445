#pragma once

// The file system of the machine the tests run on, by one name on every system (CMake puts this folder or
// win32/ on the include path): here the Linux stand-in, whose drives lie inside HVDLK_SYSTEM_ROOT
// (TempSystemRoot).

#include "platform/posix/PosixPlatform.h"

namespace hvdlk::test {

using MachineFileSystem = posix::PosixFileSystem;

} // namespace hvdlk::test
