#pragma once

// A clock that never waits: every sleep is recorded instead, and the physical memory can be set.

#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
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

} // namespace hvdlk::test
