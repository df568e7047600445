#pragma once

// The Linux stand-in of the platform with a clock that never waits: every sleep is recorded instead, and
// the physical memory can be set. Its running programs are the test's own (FakeProcesses), never the host's.

#include "platform/posix/PosixPlatform.h"
#include "tests/support/FakeProcesses.h"

#include <chrono>
#include <functional>
#include <vector>

namespace hvdlk::test {

class RecordingSystemInfo : public SystemInfo {
public:
    std::uint64_t totalPhysicalMemory() const override { return memory; }
    void sleep(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        if (onSleep)
            onSleep();
    }

    std::chrono::milliseconds slept() const {
        std::chrono::milliseconds total{0};
        for (auto d : sleeps)
            total += d;
        return total;
    }

    std::uint64_t memory = 16ull << 30;
    std::vector<std::chrono::milliseconds> sleeps;
    // Lets the rest of the world move on while the code under test "sleeps" (a process ends, say).
    std::function<void()> onSleep;
};

class TestPlatform {
public:
    posix::PosixFileSystem files;
    FakeProcesses processes;
    posix::PosixServices services{files};
    posix::PosixChildPrograms programs;
    RecordingSystemInfo system;
    posix::PosixExecutable executable;
    posix::Windows1252 text;
    Platform platform{files, processes, services, programs, system, executable, text};
};

} // namespace hvdlk::test
