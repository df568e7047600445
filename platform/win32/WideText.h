#pragma once

// Conversions between the tool's UTF-8 texts and the UTF-16 texts of the wide-character API.

#include <cstddef>
#include <string>
#include <string_view>

namespace hvdlk::win32 {

// A text's size as the conversion functions take it; throws PlatformError when it does not fit.
int checkedLength(std::size_t size);

// Throws PlatformError for bytes that are not UTF-8.
std::wstring toWide(std::string_view utf8);

// The wide form of a Windows path for the file API. A bare drive "X:" means its root "X:\"; a path
// too long for the classic limit gets the extended-length form.
std::wstring widePath(const std::string& path);

// An unpaired surrogate, which Windows allows in file names, becomes U+FFFD.
std::string toUtf8(std::wstring_view wide);

} // namespace hvdlk::win32
