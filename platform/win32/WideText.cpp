/*
 * Converts text between UTF-8 and UTF-16 and prepares paths for the wide file API. Both
 * conversions call the system twice, first to measure and then to fill a string of exactly that
 * size. Failures to convert throw PlatformError, while a path that cannot be made whole is
 * returned as converted.
 */
#include "platform/win32/WideText.h"

#include "platform/Platform.h"

#include <climits>
#include <windows.h>

namespace hvdlk::win32 {

int checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX))
        throw PlatformError("The text is too long to convert");
    return static_cast<int>(size);
}

std::wstring toWide(std::string_view utf8) {
    // The system call reports a length of zero as an error, so empty text is answered before it.
    if (utf8.empty())
        return {};
    const int length = checkedLength(utf8.size());
    int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        throw PlatformError("The text is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int length = checkedLength(wide.size());
    int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        throw PlatformError("The text cannot be converted to UTF-8");
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::wstring widePath(const std::string& path) {
    std::wstring wide = toWide(path);
    if (wide.size() == 2 && wide[1] == L':' &&
        ((wide[0] >= L'A' && wide[0] <= L'Z') || (wide[0] >= L'a' && wide[0] <= L'z')))
        wide += L'\\';
    // Leaves room for the "\*" of a listing and for the 8.3 name that creating a folder may need.
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    // The extended-length form lifts the limit but is taken literally, so the path is made whole first
    // ("/" to "\", "." and ".." resolved).
    DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // The count includes the terminating null, unlike the length the second call returns on
    // success. A length that reaches the count therefore means the result outgrew the buffer, as
    // when the current folder changes between the calls.
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    // A network path drops its two leading backslashes for the UNC prefix: \\server\share\a
    // becomes \\?\UNC\server\share\a.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':')
        return L"\\\\?\\" + full;
    return wide;
}

} // namespace hvdlk::win32
