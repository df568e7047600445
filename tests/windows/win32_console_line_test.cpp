// A line typed at a Windows console prompt, as the console hands it over in chunks: Ctrl-Z at the start of a line
// is the end of the input, so a hidden password prompt never takes "\x1A" for the password.

#include "cli/Terminal.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {
namespace {

std::optional<std::string> typed(std::vector<std::wstring> chunks) {
    std::deque<std::wstring> left(chunks.begin(), chunks.end());
    return consoleLine([&left]() -> std::optional<std::wstring> {
        if (left.empty())
            return std::nullopt;
        std::wstring chunk = left.front();
        left.pop_front();
        return chunk;
    });
}

TEST(ConsoleLine, CtrlZAtTheStartOfALineEndsTheInput) {
    const struct {
        const char* name;
        std::vector<std::wstring> chunks;
        std::optional<std::string> line;
    } cases[] = {
        {"Ctrl-Z then Enter", {L"\x1A\r\n"}, std::nullopt},
        {"Ctrl-Z alone, then the input ends", {L"\x1A"}, std::nullopt},
        {"Ctrl-Z before text", {L"\x1Asecret\r\n"}, std::nullopt},
        {"a password", {L"S3cret\r\n"}, std::string("S3cret")},
        {"over two chunks", {L"S3c", L"ret\r\n"}, std::string("S3cret")},
        {"Ctrl-Z inside is a character",
         {L"a\x1A"
          L"b\r\n"},
         std::string("a\x1A"
                     "b")},
        {"non-ASCII as UTF-8",
         {L"Br\u00FCcke\r\n"},
         std::string("Br\xC3\xBC"
                     "cke")},
        {"the input ends without a line end", {L"last"}, std::string("last")},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed(c.chunks), c.line) << c.name;
}

} // namespace
} // namespace hvdlk::cli
