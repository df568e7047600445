#pragma once

// The backend of the machine the tests run on, by one name on every system (CMake puts this folder or posix/ on
// the include path): here the Win32 backend on the machine's own drives, services and programs.

#include "platform/win32/Win32Platform.h"

#include <memory>
#include <string>

namespace hvdlk::test {

using MachineFileSystem = win32::Win32FileSystem;
using MachineServices = win32::Win32Services;
using MachineChildPrograms = win32::Win32ChildPrograms;
using MachineExecutable = win32::Win32Executable;
using MachineCodePage = win32::Win32CodePage;

// The tool's records for one test, in `root` (a folder of the test's own) rather than the machine's ProgramData.
inline std::unique_ptr<RecordStore> machineRecordStore(const std::string& root) {
    return std::make_unique<win32::Win32RecordStore>(root);
}

// The service control manager is asked directly.
inline MachineServices machineServices(const FileSystem&) {
    return MachineServices();
}

} // namespace hvdlk::test
