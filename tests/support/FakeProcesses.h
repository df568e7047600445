#pragma once

// Running programs that a test makes and ends itself, through the platform's seam, so that no command test
// depends on what runs on the host. Each program is one process for its whole life: a number given again
// after it ended belongs to a new program, and what was sent to which one is recorded.

#include "platform/Platform.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::test {

class FakeProcesses : public Processes {
public:
    struct Program {
        std::uint64_t pid = 0;
        std::string name;
        bool running = true;
        // Ends when asked to; otherwise only by force.
        bool endsWhenAsked = true;
        // The platform refuses to end it, asked or forced (no rights, say).
        bool refusesToEnd = false;
        int endRequests = 0;
        int forcedEnds = 0;
    };

    // A new running program; the reference stays valid for the fake's life.
    Program& start(std::uint64_t pid, const std::string& name) {
        programs_.push_back(Program{pid, name});
        return programs_.back();
    }

    // When set, listing fails with this text.
    std::optional<std::string> listFailure;
    int listings() const { return listings_; }
    const std::deque<Program>& programs() const { return programs_; }

    std::vector<ProcessInfo> list() const override {
        ++listings_;
        if (listFailure)
            throw PlatformError(*listFailure);
        std::vector<ProcessInfo> running;
        for (const Program& program : programs_)
            if (program.running)
                running.push_back({program.pid, program.name});
        return running;
    }

    // Like the real ones: the program that has the number now, and only when it is the program listed.
    std::unique_ptr<HeldProcess> open(const ProcessInfo& process) override {
        for (Program& program : programs_)
            if (program.running && program.pid == process.pid)
                return program.name == process.name ? std::make_unique<Held>(program) : nullptr;
        return nullptr;
    }

private:
    class Held : public HeldProcess {
    public:
        explicit Held(Program& program) : program_(program) {}
        void requestEnd() override {
            if (!program_.running)
                return;
            ++program_.endRequests;
            if (program_.refusesToEnd)
                throw PlatformError("Access is denied: process " + std::to_string(program_.pid),
                                    PlatformError::Kind::AccessDenied);
            if (program_.endsWhenAsked)
                program_.running = false;
        }
        bool waitForEnd(std::chrono::milliseconds) override { return !program_.running; }
        void forceEnd() override {
            if (!program_.running)
                return;
            ++program_.forcedEnds;
            if (program_.refusesToEnd)
                throw PlatformError("Access is denied: process " + std::to_string(program_.pid),
                                    PlatformError::Kind::AccessDenied);
            program_.running = false;
        }

    private:
        Program& program_;
    };

    std::deque<Program> programs_;
    mutable int listings_ = 0;
};

} // namespace hvdlk::test
