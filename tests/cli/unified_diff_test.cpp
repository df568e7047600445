#include "cli/UnifiedDiff.h"

#include <gtest/gtest.h>

namespace hvdlk::cli {
namespace {

TEST(UnifiedDiff, EqualTextsGiveNothing) {
    EXPECT_EQ(unifiedDiff("a\r\nb\r\n", "a\r\nb\r\n", "f"), "");
}

TEST(UnifiedDiff, ShowsRemovalsBeforeAdditionsWithContextAndLineNumbers) {
    const std::string before = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    const std::string after = "1\n2\n3\n4\nfive\n6\n7\n8\n9\nten\n";
    EXPECT_EQ(unifiedDiff(before, after, "C:\\f.cfg"),
              "--- C:\\f.cfg\n+++ C:\\f.cfg\n"
              "@@ -2,8 +2,9 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n+ten\n");
}

TEST(UnifiedDiff, ChangesFarApartMakeTwoHunks) {
    std::string before;
    for (int i = 1; i <= 20; ++i)
        before += std::to_string(i) + "\r\n";
    std::string after = before;
    after.replace(after.find("2\r\n"), 1, "two");
    after.replace(after.find("19\r\n"), 2, "nineteen");
    EXPECT_EQ(unifiedDiff(before, after, "f"), "--- f\n+++ f\n"
                                               "@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n"
                                               "@@ -16,5 +16,5 @@\n 16\n 17\n 18\n-19\n+nineteen\n 20\n");
}

TEST(UnifiedDiff, AFileMadeFromNothingIsAllAdditions) {
    EXPECT_EQ(unifiedDiff("", "a\nb\n", "f"), "--- f\n+++ f\n@@ -0,0 +1,2 @@\n+a\n+b\n");
}

} // namespace
} // namespace hvdlk::cli
