#pragma once

// The backend of the machine the tests run on, by one name on every system (CMake puts this folder or win32/ on
// the include path): here the Linux stand-in, whose drives lie inside HVDLK_SYSTEM_ROOT (TempSystemRoot) and whose
// services and programs are files there.

#include "platform/posix/PosixPlatform.h"

#include <memory>
#include <string>

namespace hvdlk::test {

using MachineFileSystem = posix::PosixFileSystem;
using MachineServices = posix::PosixServices;
using MachineChildPrograms = posix::PosixChildPrograms;
using MachineExecutable = posix::PosixExecutable;
using MachineCodePage = posix::Windows1252;

// The stand-in's services are read from its files.
inline MachineServices machineServices(const FileSystem& files) {
    return MachineServices(files);
}

// The tool's records for one test: on the stand-in they are under the machine's root, which the test's
// TempSystemRoot plays (`root`).
inline std::unique_ptr<RecordStore> machineRecordStore(const std::string& /*root*/) {
    return std::make_unique<posix::PosixRecordStore>();
}

} // namespace hvdlk::test
