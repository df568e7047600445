#pragma once

// A clock that never waits: every sleep is recorded instead and moves the clock on, as does advance(); the
// physical memory can be set.

#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hvdlk::test {

class RecordingSystemInfo : public SystemInfo {
public:
    std::uint64_t totalPhysicalMemory() const override { return memory; }
    std::string systemFolder() const override { return folder; }
    void sleep(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        if (onSleep)
            onSleep();
    }

    // Starts at the clock's epoch and goes forward by every sleep and every advance.
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point{} + slept() + advanced;
    }
    void advance(std::chrono::milliseconds by) { advanced += by; }

    std::chrono::milliseconds slept() const {
        std::chrono::milliseconds total{0};
        for (auto d : sleeps)
            total += d;
        return total;
    }

    std::uint64_t memory = 16ull << 30;
    std::string folder = "C:\\Windows\\System32";
    std::chrono::milliseconds advanced{0};
    std::vector<std::chrono::milliseconds> sleeps;
    // Lets the rest of the world move on while the code under test "sleeps" (a process ends, say).
    std::function<void()> onSleep;
};

} // namespace hvdlk::test
