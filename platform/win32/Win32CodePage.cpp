/*
 * Converts between UTF-8 and a Windows code page, going through UTF-16 in both directions. Nothing
 * is replaced silently: bytes or characters without an exact counterpart throw PlatformError. When
 * encoding a whole text fails, it is tried again character by character, only to name the culprit
 * in the message.
 */
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <cstdio>
#include <windows.h>

namespace hvdlk::win32 {

namespace {

std::string codePageName(UINT codePage) {
    return "the code page " + std::to_string(codePage);
}

std::string codePoint(std::wstring_view character) {
    unsigned long value = character[0];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, printed as U+1F600.
    if (character.size() == 2)
        value = 0x10000 + ((value - 0xD800) << 10) + (character[1] - 0xDC00);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04lX", value);
    return text;
}

// Encodes into the code page; false when a character has no exact form there. UTF-8 as the system's
// code page (a Windows option) takes no default character, and refuses only unpaired surrogates.
bool encode(UINT codePage, std::wstring_view wide, std::string* out) {
    const bool utf8 = codePage == CP_UTF8;
    // Without the no-best-fit flag, Windows may substitute a similar character and not report it
    // through usedDefault.
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // For UTF-8 the call fails if it is given a place to report a default character, so it gets
    // null.
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int length = checkedLength(wide.size());
    const int needed = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (needed <= 0 || usedDefault)
        return false;
    if (out) {
        out->resize(static_cast<std::size_t>(needed));
        const int written =
            ::WideCharToMultiByte(codePage, flags, wide.data(), length, out->data(), needed, nullptr, usedDefaultOut);
        if (written != needed || usedDefault)
            return false;
    }
    return true;
}

} // namespace

std::string Win32CodePage::toUtf8(std::string_view ansi) const {
    if (ansi.empty())
        return {};
    // A codePage_ of 0 selects the system's ANSI code page, looked up at each call.
    const UINT codePage = codePage_ == 0 ? ::GetACP() : codePage_;
    const int length = checkedLength(ansi.size());
    const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, ansi.data(), length, nullptr, 0);
    if (needed <= 0)
        throw PlatformError(systemMessage(::GetLastError()) + ": the text is not valid in " + codePageName(codePage));
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, ansi.data(), length, wide.data(), needed);
    return win32::toUtf8(wide);
}

std::string Win32CodePage::fromUtf8(std::string_view utf8) const {
    if (utf8.empty())
        return {};
    const UINT codePage = codePage_ == 0 ? ::GetACP() : codePage_;
    const std::wstring wide = toWide(utf8);
    std::string ansi;
    if (encode(codePage, wide, &ansi))
        return ansi;
    // Names the first character that has no form, for the message.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A pair must be tested as one character, since either half alone is refused. A lone
        // surrogate stays a single unit and is reported by its own value.
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        const std::wstring_view character(wide.data() + i, pair ? 2 : 1);
        if (!encode(codePage, character, nullptr))
            throw PlatformError("The character " + codePoint(character) + " has no form in " + codePageName(codePage));
        if (pair)
            ++i;
    }
    // Reached only when each character converts by itself although the whole text did not.
    throw PlatformError("The text has no form in " + codePageName(codePage));
}

} // namespace hvdlk::win32
