/*
 * Turns Win32 error codes into PlatformError values with readable text, and reads open files with
 * the same error reporting. systemError only builds the exception; the caller throws it.
 */
#include "platform/win32/Win32Error.h"

#include "platform/win32/WideText.h"

#include <cstdio>
#include <windows.h>

namespace hvdlk::win32 {

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With the allocate flag the system stores its own buffer's address through the cast pointer,
    // and LocalFree must release it. Ignoring inserts keeps placeholders such as %1 as text, as no
    // values are supplied for them.
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer)
        text.assign(buffer, length);
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // Also catches a message that consisted of nothing but the trimmed characters.
    if (text.empty()) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "Windows error %lu", code);
        return fallback;
    }
    return toUtf8(text);
}

PlatformError systemError(unsigned long code, const std::string& context) {
    PlatformError::Kind kind = PlatformError::Kind::Other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        kind = PlatformError::Kind::NotFound;
    else if (code == ERROR_ACCESS_DENIED)
        kind = PlatformError::Kind::AccessDenied;
    return PlatformError(systemMessage(code) + ": " + context, kind);
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string readFileToEnd(void* file, const std::string& path) {
    std::string bytes;
    LARGE_INTEGER size;
    // The size only saves reallocations; the loop below decides where the file ends, even if its
    // size changes meanwhile.
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &read, nullptr))
            throw systemError(::GetLastError(), quoted(path));
        if (read == 0)
            return bytes;
        bytes.append(buffer, read);
    }
}

} // namespace hvdlk::win32
