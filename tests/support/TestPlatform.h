#pragma once

// The machine's own platform (the Linux stand-in, or the Win32 backend in the Windows build: MachinePlatform.h)
// with a clock that never waits: every sleep is recorded instead, and the physical memory can be set. Its
// running programs are the test's own (FakeProcesses), never the machine's.

#include "MachinePlatform.h"
#include "tests/support/FakeProcesses.h"
#include "tests/support/RecordingSystemInfo.h"

namespace hvdlk::test {

class TestPlatform {
public:
    MachineFileSystem files;
    FakeProcesses processes;
    MachineServices services = machineServices(files);
    MachineChildPrograms programs;
    RecordingSystemInfo system;
    MachineExecutable executable;
    MachineCodePage text;
    Platform platform{files, processes, services, programs, system, executable, text};
};

} // namespace hvdlk::test
