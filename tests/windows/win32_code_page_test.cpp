/*
 * Pins how Win32CodePage converts text between UTF-8 and a Windows code page. The code page is
 * fixed when the object is made, the system's ANSI one if no number is given, and fromUtf8 and
 * toUtf8 then convert in opposite directions. Text that has no exact counterpart must raise
 * PlatformError instead of coming out altered.
 */
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace hvdlk::win32 {
namespace {

TEST(Win32CodePage, TheSystemsAnsiCodePageIsUsed) {
    // Wine's prefix has the western European code page, as an English or German Windows does.
    if (!test::underWine() && ::GetACP() != 1252)
        GTEST_SKIP() << "the system's code page is " << ::GetACP();
    ASSERT_EQ(::GetACP(), 1252u);
    // The literal is split because a hex escape swallows the hex digits after it: \xDF followed
    // directly by "e" would be read as one larger number.
    const std::string western = std::string("Gr\xF6\xDF") + "e 5 \x80";
    Win32CodePage ansi;
    EXPECT_EQ(ansi.fromUtf8("Größe 5 €"), western);
    EXPECT_EQ(ansi.toUtf8(western), "Größe 5 €");
}

TEST(Win32CodePage, EveryByteOfWindows1252RoundTrips) {
    Win32CodePage western(1252);
    std::string all;
    // Starting at 1 gives 255 bytes, among them some such as 0x81 that have no assigned character
    // and must still survive both conversions.
    for (int byte = 1; byte < 256; ++byte)
        all += static_cast<char>(byte);
    EXPECT_EQ(western.fromUtf8(western.toUtf8(all)), all);
    EXPECT_EQ(western.toUtf8("\x80\x8A\x9F\xA0\xFF"), "€Š\u0178\u00A0ÿ");
    EXPECT_EQ(western.toUtf8(""), "");
    EXPECT_EQ(western.fromUtf8(""), "");
}

TEST(Win32CodePage, ACharacterWithoutAnExactFormIsRefused) {
    Win32CodePage western(1252);
    struct Case {
        std::string utf8, named;
    };
    // The first two have "best fit" forms ("A", "->") that must not be taken silently.
    const Case cases[] = {
        {"Path \u0100", "U+0100"},
        {"a \u2192 b", "U+2192"},
        {"\u65E5\u672C", "U+65E5"},
        {"smile \U0001F600", "U+1F600"},
    };
    for (const auto& c : cases) {
        try {
            western.fromUtf8(c.utf8);
            ADD_FAILURE() << "encoded: " << c.utf8;
        } catch (const PlatformError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(western.fromUtf8("broken \xC3"), PlatformError);
}

TEST(Win32CodePage, BytesThatAMultiByteCodePageDoesNotDefineAreRefused) {
    Win32CodePage japanese(932);
    EXPECT_EQ(japanese.toUtf8("\x82\xA0"), "\u3042");
    EXPECT_EQ(japanese.fromUtf8("\u3042"), "\x82\xA0");
    // In code page 932 the byte 0x82 opens a two-byte character, as above, and here nothing
    // follows it.
    EXPECT_THROW(japanese.toUtf8("lead byte at the end \x82"), PlatformError);
}

} // namespace
} // namespace hvdlk::win32
