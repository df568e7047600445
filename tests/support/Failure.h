#pragma once

// The text of the failure an action throws, for tests that compare it with what the user would read.

#include <exception>
#include <functional>
#include <string>

namespace hvdlk::test {

// What failureOf gives for an action that throws nothing.
inline const std::string NO_FAILURE = "<no failure>";

inline std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return NO_FAILURE;
}

} // namespace hvdlk::test
