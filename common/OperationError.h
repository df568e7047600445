#pragma once

#include "common/Message.h"
#include "platform/Platform.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace hvdlk {

// The one failure type of the layers below the window. It carries the text the user is shown and, where it is
// raised knowing what kind of failure it is, that kind's message code.
class OperationError : public std::runtime_error {
public:
    explicit OperationError(const std::string& message) : std::runtime_error(message) {}
    OperationError(Msg code, const std::string& message) : std::runtime_error(message), code_(code) {}

    std::optional<Msg> code() const noexcept { return code_; }
    // The HTTP status of the answer that failed, for a failure that is one; 0 otherwise.
    virtual int httpStatus() const noexcept { return 0; }

private:
    std::optional<Msg> code_;
};

// The code a failure was raised with, or `fallback` for one raised without; a platform failure for want of rights
// is ACCESS_DENIED, and one for records that someone else could have written RECORDS_FOLDER_UNSAFE.
inline Msg codeOf(const std::exception& error, Msg fallback) {
    if (const auto* raised = dynamic_cast<const OperationError*>(&error))
        if (const std::optional<Msg> code = raised->code())
            return *code;
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) {
        if (platform->kind() == PlatformError::Kind::AccessDenied)
            return Msg::AccessDenied;
        if (platform->kind() == PlatformError::Kind::Unsafe)
            return Msg::RecordsFolderUnsafe;
    }
    return fallback;
}

} // namespace hvdlk
