#pragma once

// What the memory command tests share (memory_test.cpp and its Linux-only part in posix/).

#include "platform/Platform.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/unit/SimulatedMachine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hvdlk::test {

// The UTF-16 little-endian bytes of a text, as nssm writes them.
inline std::string utf16le(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Service states in the order they are queried; the last one stays.
class ScriptedServices : public Services {
public:
    explicit ScriptedServices(std::vector<ServiceState> states) : states_(std::move(states)) {}
    ServiceState state(const std::string&) const override { return states_[std::min(queries++, states_.size() - 1)]; }
    bool startedSinceParametersChanged(const std::string&) const override { return startedWithParameters; }
    mutable std::size_t queries = 0;
    bool startedWithParameters = true;

private:
    std::vector<ServiceState> states_;
};

class FixedMemory : public SystemInfo {
public:
    explicit FixedMemory(std::uint64_t bytes) : bytes_(bytes) {}
    std::uint64_t totalPhysicalMemory() const override { return bytes_; }
    void sleep(std::chrono::milliseconds) override {}
    std::chrono::steady_clock::time_point now() const override { return {}; }

private:
    std::uint64_t bytes_;
};

} // namespace hvdlk::test
