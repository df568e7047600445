#pragma once

// Owns a kernel object handle and closes it once.

#include <utility>
#include <windows.h>

namespace hvdlk::win32 {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // Closes now; false when closing failed (for a written file, the data may not have reached it).
    bool close() {
        if (!handle_)
            return true;
        return ::CloseHandle(std::exchange(handle_, nullptr)) != FALSE;
    }
    void reset() { close(); }

private:
    HANDLE handle_ = nullptr;
};

} // namespace hvdlk::win32
