#pragma once

#include <stdexcept>
#include <string>

namespace hvdlk {

// The one failure type of the layers below the window. It carries the text the user is shown.
class OperationError : public std::runtime_error {
public:
    explicit OperationError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace hvdlk
