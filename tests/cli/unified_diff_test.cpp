#include "commands/UnifiedDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace hvdlk::commands {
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

// ---- Any pair of texts: the diff is well formed, turns the old text into the new one, and is shortest ----

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        start = end + 1;
    }
    return lines;
}

struct Applied {
    std::vector<std::string> lines; // the old text's lines with the diff applied
    std::size_t removed = 0;
    std::size_t added = 0;
};

// Applies a diff the way patch would, failing the test on anything a reader of the diff could trip over: a
// header or a range that does not match its lines, a context or removed line that is not the old text's, hunks
// out of order or touching, context that is not `context` lines where the file goes on, a block's additions
// before its removals.
Applied applyDiff(const std::vector<std::string>& old, const std::string& diff, const std::string& name,
                  std::size_t context) {
    Applied applied;
    const std::vector<std::string> lines = linesOf(diff);
    if (lines.empty()) {
        applied.lines = old;
        return applied;
    }
    if (lines.size() < 3 || lines[0] != "--- " + name || lines[1] != "+++ " + name) {
        ADD_FAILURE() << "no headers in\n" << diff;
        return applied;
    }
    std::size_t cursor = 0; // the next old line not yet taken
    for (std::size_t at = 2; at < lines.size();) {
        unsigned long oldStart = 0, oldCount = 0, newStart = 0, newCount = 0;
        char tail = 0;
        if (std::sscanf(lines[at].c_str(), "@@ -%lu,%lu +%lu,%lu @@%c", &oldStart, &oldCount, &newStart, &newCount,
                        &tail) != 4) {
            ADD_FAILURE() << "not a hunk header: " << lines[at];
            return applied;
        }
        ++at;
        const std::size_t oldFirst = oldCount == 0 ? oldStart : oldStart - 1;
        const std::size_t newFirst = newCount == 0 ? newStart : newStart - 1;
        if (oldFirst < cursor || (cursor > 0 && oldFirst == cursor) || oldFirst > old.size()) {
            ADD_FAILURE() << "hunk at old line " << oldStart << " out of place after line " << cursor;
            return applied;
        }
        applied.lines.insert(applied.lines.end(), old.begin() + static_cast<std::ptrdiff_t>(cursor),
                             old.begin() + static_cast<std::ptrdiff_t>(oldFirst));
        cursor = oldFirst;
        EXPECT_EQ(newFirst, applied.lines.size()) << "the new side's range of hunk " << lines[at - 1];
        std::size_t oldSeen = 0, newSeen = 0, leading = 0, run = 0;
        bool changed = false;
        char previous = ' ';
        for (; at < lines.size() && lines[at].rfind("@@", 0) != 0; ++at) {
            const char kind = lines[at].empty() ? '?' : lines[at][0];
            const std::string text = lines[at].substr(std::min<std::size_t>(1, lines[at].size()));
            if (kind == ' ' || kind == '-') {
                if (cursor >= old.size() || old[cursor] != text) {
                    ADD_FAILURE() << "line " << cursor + 1 << " of the old text is not " << lines[at];
                    return applied;
                }
                ++cursor, ++oldSeen;
            }
            if (kind == ' ' || kind == '+')
                ++newSeen;
            if (kind == ' ') {
                applied.lines.push_back(text);
                ++run;
                if (!changed)
                    ++leading;
                else
                    EXPECT_LE(run, 2 * context) << "a hunk that should be two, at " << lines[at - 1];
            } else if (kind == '-' || kind == '+') {
                EXPECT_FALSE(kind == '-' && previous == '+') << "an addition before a removal at " << lines[at];
                (kind == '-' ? applied.removed : applied.added) += 1;
                if (kind == '+')
                    applied.lines.push_back(text);
                changed = true;
                run = 0;
            } else {
                ADD_FAILURE() << "not a line of a hunk: " << lines[at];
                return applied;
            }
            previous = kind;
        }
        EXPECT_TRUE(changed) << "a hunk without a change";
        EXPECT_EQ(oldSeen, oldCount) << "old lines of hunk at " << oldStart;
        EXPECT_EQ(newSeen, newCount) << "new lines of hunk at " << newStart;
        EXPECT_TRUE(leading == context || (leading < context && oldFirst == 0)) << "context before line " << oldStart;
        EXPECT_TRUE(run == context || (run < context && cursor == old.size())) << "context after line " << cursor;
    }
    applied.lines.insert(applied.lines.end(), old.begin() + static_cast<std::ptrdiff_t>(cursor), old.end());
    return applied;
}

// The length of a longest common subsequence, for checking that a diff of small texts is shortest.
std::size_t commonLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = a[i] == b[j] ? diagonal + 1 : std::max(row[j], above);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The diff turns before into after; with `shortest`, it also removes and adds no more lines than it must.
std::string expectDiffTurns(const std::string& before, const std::string& after, std::size_t context, bool shortest) {
    const std::vector<std::string> a = linesOf(before);
    const std::vector<std::string> b = linesOf(after);
    const std::string diff = unifiedDiff(before, after, "C:\\cfg\\x.cfg", context);
    EXPECT_EQ(diff.empty(), a == b);
    const Applied applied = applyDiff(a, diff, "C:\\cfg\\x.cfg", context);
    EXPECT_TRUE(applied.lines == b) << "the diff does not turn the old text into the new one:\n" << diff;
    if (shortest) {
        const std::size_t common = commonLength(a, b);
        EXPECT_EQ(applied.removed, a.size() - common) << diff;
        EXPECT_EQ(applied.added, b.size() - common) << diff;
    }
    return diff;
}

TEST(UnifiedDiff, TurnsTheOldTextIntoTheNewWithTheFewestChanges) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", ""},
        {"a\nb\n", ""},
        {"a\r\nb\r\n", "a\nb"},           // line ends alone change nothing shown
        {"a\nb\nc\n", "x\ny\nz\n"},       // every line
        {"a\nb\nc\n", "c\nb\na\n"},       // reordered
        {"a\na\na\nb\n", "a\nb\na\na\n"}, // repeated lines, many equal scripts
        {"a\nb", "a\nb\nc"},              // no LF after the last line
        {"a\rb\n\n\n", "a\rb\n\n"},       // a CR inside a line and empty lines
        {"  <x/>\n  <y/>\n", "    <x/>\r\n    <y/>\r\n"},
        {"k\nx\nk\nx\nk\nx\nk\n", "x\nk\nx\nk\nx\nk\nx\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\nthree\n4\n5\n6\n7\n8\nnine\n10\n"},
    };
    for (std::size_t context : {0, 1, 3})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.before) + " -> " + c.after + ", context " + std::to_string(context));
            expectDiffTurns(c.before, c.after, context, true);
            expectDiffTurns(c.after, c.before, context, true);
        }
}

// Texts of a few words, so that lines repeat and many scripts tie; the new one is either edited from the old one
// or made alone. std::mt19937's numbers are the same everywhere; only they are used, not a distribution.
TEST(UnifiedDiff, RandomSmallTextsTurnWithTheFewestChanges) {
    std::mt19937 random(20240527);
    const auto pick = [&random](std::uint32_t bound) { return static_cast<std::size_t>(random() % bound); };
    const auto lineEnd = [&pick] { return pick(4) == 0 ? "\r\n" : "\n"; };
    for (int round = 0; round < 400; ++round) {
        const std::size_t words = 2 + pick(6);
        std::vector<std::string> a;
        for (std::size_t n = pick(40); n > 0; --n)
            a.push_back("w" + std::to_string(pick(words)));
        std::vector<std::string> b;
        if (pick(3) == 0) {
            for (std::size_t n = pick(40); n > 0; --n)
                b.push_back("w" + std::to_string(pick(words)));
        } else {
            b = a;
            for (std::size_t edits = pick(8); edits > 0; --edits) {
                const std::size_t at = pick(static_cast<std::uint32_t>(b.size() + 1));
                const std::size_t what = pick(3);
                if (what == 0 && at < b.size())
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
                else if (what == 1 && at < b.size())
                    b[at] = "new" + std::to_string(pick(3));
                else
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), "w" + std::to_string(pick(words)));
            }
        }
        std::string before, after;
        for (const std::string& line : a)
            before += line + lineEnd();
        for (const std::string& line : b)
            after += line + lineEnd();
        if (!after.empty() && pick(5) == 0)
            after.pop_back(); // no LF after the last line
        const std::size_t context = pick(5);
        SCOPED_TRACE("round " + std::to_string(round) + ", context " + std::to_string(context) + ":\n" + before +
                     "->\n" + after);
        expectDiffTurns(before, after, context, true);
        if (HasFailure())
            return;
    }
}

// Thousands of edits among lines that each occur many times on both sides: the search splits its ranges again
// and again, and the script must still be the shortest.
TEST(UnifiedDiff, ManyScatteredEditsAmongRepeatedLinesStayShortest) {
    std::mt19937 random(7);
    std::string before, after;
    for (int line = 0; line < 3000; ++line) {
        const std::string text = "    <Item value=\"" + std::to_string(random() % 50) + "\"/>\n";
        before += text;
        if (random() % 3 != 0)
            after += text;
        if (random() % 3 == 0)
            after += "    <Item value=\"" + std::to_string(random() % 50) + "\"/>\r\n";
    }
    expectDiffTurns(before, after, 3, true);
}

// A rewrite that changes every line of a large file (indentation and line ends): a table of line pairs could not
// be held for it.
TEST(UnifiedDiff, ALargeFileWithEveryLineChangedIsAllRemovalsThenAllAdditions) {
    std::string before, after;
    for (int line = 0; line < 200000; ++line) {
        before += "  <ConfigItem name=\"Item" + std::to_string(line) + "\" value=\"1\"/>\n";
        after += "    <ConfigItem name=\"Item" + std::to_string(line) + "\" value=\"1\"/>\r\n";
    }
    const std::string diff = expectDiffTurns(before, after, 3, false);
    EXPECT_EQ(diff.substr(diff.find("@@"), 26), "@@ -1,200000 +1,200000 @@\n");
}

// Lines that all occur on both sides, in an unrelated order: the search must give up on the shortest script
// somewhere and still give a correct one.
TEST(UnifiedDiff, ALargeShuffleOfCommonLinesStillTurnsTheText) {
    std::mt19937 random(11);
    std::string before, after;
    for (int line = 0; line < 20000; ++line) {
        before += "<x v=\"" + std::to_string(random() % 4) + "\"/>\n";
        after += "<x v=\"" + std::to_string(random() % 4) + "\"/>\n";
    }
    expectDiffTurns(before, after, 3, false);
}

// Bytes that change where no line does are named, so that a dry run never shows such a change as none.
TEST(DifferencesBesideLines, NameWhatNoLineShows) {
    const struct {
        std::string before;
        std::string after;
        std::vector<std::string> named;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n", {"line ends"}},
        {"a\r\nb\r\n", "a\r\nb", {"final newline"}},
        {"a\nb", "a\r\nb\r\n", {"line ends", "final newline"}},
        {"\xEF\xBB\xBF<a/>\r\n", "<a/>\r\n", {"byte-order mark"}},
        {"\xEF\xBB\xBF<a/>\n", "<a/>\r\n", {"line ends", "byte-order mark"}},
        // Equal, or a line that differs and shows itself.
        {"a\r\n", "a\r\n", {}},
        {"a\nb\n", "a\r\nc\r\n", {}},
        {"", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(differencesBesideLines(c.before, c.after), c.named) << c.before << " / " << c.after;
}

} // namespace
} // namespace hvdlk::commands
