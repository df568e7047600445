#include "commands/UnifiedDiff.h"

#include "commands/Commands.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace hvdlk::commands {

namespace {

// The lines of a text as views into it, without their LF and a CR before it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Each line of both texts as a number, equal for equal lines, so that the search compares integers. A line's
// number is its place in the old text's lines followed by the new text's, at its first occurrence there.
class LineNumbers {
public:
    LineNumbers(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {
        std::size_t size = 16;
        while (size < 2 * (a.size() + b.size()))
            size *= 2;
        slots_.assign(size, EMPTY);
        oldIds.reserve(a.size());
        newIds.reserve(b.size());
        for (std::string_view line : a)
            oldIds.push_back(idOf(line, oldIds.size()));
        for (std::string_view line : b)
            newIds.push_back(idOf(line, a.size() + newIds.size()));
    }

    std::size_t count() const { return a_.size() + b_.size(); }

    std::vector<std::size_t> oldIds;
    std::vector<std::size_t> newIds;

private:
    static constexpr std::size_t EMPTY = std::numeric_limits<std::size_t>::max();

    std::string_view lineAt(std::size_t place) const { return place < a_.size() ? a_[place] : b_[place - a_.size()]; }

    // Open addressing at most half full, so that a look-up ends after a few slots.
    std::size_t idOf(std::string_view line, std::size_t place) {
        const std::size_t mask = slots_.size() - 1;
        const std::size_t hash = std::hash<std::string_view>{}(line);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            if (slots_[at] == EMPTY)
                return slots_[at] = place;
            if (lineAt(slots_[at]) == line)
                return slots_[at];
        }
    }

    const std::vector<std::string_view>& a_;
    const std::vector<std::string_view>& b_;
    std::vector<std::size_t> slots_;
};

// Myers' O(ND) search for a shortest edit script in linear space: the middle snake of each range splits it in
// two, down to ranges that are all removals or all additions. It marks the lines it removes from x and adds
// from y.
class ShortestEdit {
public:
    ShortestEdit(const std::vector<std::size_t>& x, const std::vector<std::size_t>& y, std::vector<char>& xChanged,
                 std::vector<char>& yChanged)
        : x_(x), y_(y), xChanged_(xChanged), yChanged_(yChanged), forward_(x.size() + y.size() + 3),
          backward_(x.size() + y.size() + 3), offset_(static_cast<std::ptrdiff_t>(y.size()) + 1) {
        // Past this many steps in one range the search settles for the furthest point either side reached, as
        // GNU diff does: the script stays correct and is shortest unless it is thousands of edits long, and a
        // worst case costs O((N+M) * limit) instead of O((N+M)^2).
        std::ptrdiff_t root = 1;
        while (root * root < static_cast<std::ptrdiff_t>(x.size() + y.size()))
            ++root;
        costLimit_ = std::max<std::ptrdiff_t>(4096, 2 * root);
    }

    void run() {
        struct Range {
            std::ptrdiff_t xBegin, xEnd, yBegin, yEnd;
        };
        // A stack of its own: a skewed split could nest deeper than the call stack allows.
        std::vector<Range> pending{
            {0, static_cast<std::ptrdiff_t>(x_.size()), 0, static_cast<std::ptrdiff_t>(y_.size())}};
        while (!pending.empty()) {
            Range r = pending.back();
            pending.pop_back();
            while (r.xBegin < r.xEnd && r.yBegin < r.yEnd && x_[r.xBegin] == y_[r.yBegin])
                ++r.xBegin, ++r.yBegin;
            while (r.xBegin < r.xEnd && r.yBegin < r.yEnd && x_[r.xEnd - 1] == y_[r.yEnd - 1])
                --r.xEnd, --r.yEnd;
            if (r.xBegin == r.xEnd) {
                std::fill(yChanged_.begin() + r.yBegin, yChanged_.begin() + r.yEnd, 1);
            } else if (r.yBegin == r.yEnd) {
                std::fill(xChanged_.begin() + r.xBegin, xChanged_.begin() + r.xEnd, 1);
            } else {
                const Point middle = split(r.xBegin, r.xEnd, r.yBegin, r.yEnd);
                pending.push_back({middle.x, r.xEnd, middle.y, r.yEnd});
                pending.push_back({r.xBegin, middle.x, r.yBegin, middle.y});
            }
        }
    }

private:
    struct Point {
        std::ptrdiff_t x, y;
    };

    // A diagonal no path has reached yet: far enough outside every range that a step from it stays outside.
    static constexpr std::ptrdiff_t NO_FORWARD = std::numeric_limits<std::ptrdiff_t>::min() / 4;
    static constexpr std::ptrdiff_t NO_BACKWARD = std::numeric_limits<std::ptrdiff_t>::max() / 4;

    // A point on a shortest path through the range (past the cost limit, on a short one), strictly between its
    // corners. The range holds lines on both sides, and its first lines differ, as do its last. The forward search
    // keeps, for each diagonal k = x - y, the furthest x a path from the top left corner with as many edits as steps
    // taken reaches; the backward search the least x from the bottom right corner. Where they overlap lies the middle
    // snake.
    Point split(std::ptrdiff_t xBegin, std::ptrdiff_t xEnd, std::ptrdiff_t yBegin, std::ptrdiff_t yEnd) {
        const std::size_t* const xv = x_.data();
        const std::size_t* const yv = y_.data();
        std::ptrdiff_t* const fd = forward_.data() + offset_;
        std::ptrdiff_t* const bd = backward_.data() + offset_;
        const std::ptrdiff_t lowest = xBegin - yEnd;
        const std::ptrdiff_t highest = xEnd - yBegin;
        const std::ptrdiff_t forwardMiddle = xBegin - yBegin;
        const std::ptrdiff_t backwardMiddle = xEnd - yEnd;
        // When the corners' diagonals differ by an odd number, the searches meet while the forward one moves.
        const bool odd = ((forwardMiddle - backwardMiddle) & 1) != 0;
        std::ptrdiff_t fmin = forwardMiddle, fmax = forwardMiddle;
        std::ptrdiff_t bmin = backwardMiddle, bmax = backwardMiddle;
        fd[forwardMiddle] = xBegin;
        bd[backwardMiddle] = xEnd;
        for (std::ptrdiff_t cost = 1;; ++cost) {
            // Each step reaches one diagonal further each way, within the range; the diagonals beyond the ends
            // read as unreached.
            if (fmin > lowest)
                fd[--fmin - 1] = NO_FORWARD;
            else
                ++fmin;
            if (fmax < highest)
                fd[++fmax + 1] = NO_FORWARD;
            else
                --fmax;
            for (std::ptrdiff_t d = fmax; d >= fmin; d -= 2) {
                // One line removed (from diagonal d - 1) or added (from d + 1), whichever gets further while
                // staying inside the range.
                std::ptrdiff_t x = fd[d - 1] < xEnd ? fd[d - 1] + 1 : NO_FORWARD;
                if (fd[d + 1] > x && fd[d + 1] - d <= yEnd)
                    x = fd[d + 1];
                if (x < xBegin) {
                    fd[d] = NO_FORWARD;
                    continue;
                }
                std::ptrdiff_t y = x - d;
                while (x < xEnd && y < yEnd && xv[x] == yv[y])
                    ++x, ++y;
                fd[d] = x;
                if (odd && bmin <= d && d <= bmax && bd[d] <= x)
                    return {x, y};
            }

            if (bmin > lowest)
                bd[--bmin - 1] = NO_BACKWARD;
            else
                ++bmin;
            if (bmax < highest)
                bd[++bmax + 1] = NO_BACKWARD;
            else
                --bmax;
            // The same from the other corner, towards the top left.
            for (std::ptrdiff_t d = bmax; d >= bmin; d -= 2) {
                std::ptrdiff_t x = bd[d + 1] > xBegin ? bd[d + 1] - 1 : NO_BACKWARD;
                if (bd[d - 1] < x && bd[d - 1] - d >= yBegin)
                    x = bd[d - 1];
                if (x > xEnd) {
                    bd[d] = NO_BACKWARD;
                    continue;
                }
                std::ptrdiff_t y = x - d;
                while (x > xBegin && y > yBegin && xv[x - 1] == yv[y - 1])
                    --x, --y;
                bd[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd[d])
                    return {x, y};
            }

            if (cost >= costLimit_)
                return furthest(fmin, fmax, bmin, bmax, xBegin + yBegin, xEnd + yEnd);
        }
    }

    // The point either search got furthest from its own corner to. Neither has reached the other corner, as
    // the searches would have met first, so the split still makes both parts smaller.
    Point furthest(std::ptrdiff_t fmin, std::ptrdiff_t fmax, std::ptrdiff_t bmin, std::ptrdiff_t bmax,
                   std::ptrdiff_t start, std::ptrdiff_t end) const {
        const std::ptrdiff_t* const fd = forward_.data() + offset_;
        const std::ptrdiff_t* const bd = backward_.data() + offset_;
        Point forward{0, 0};
        std::ptrdiff_t forwardGain = -1;
        for (std::ptrdiff_t d = fmax; d >= fmin; d -= 2)
            if (fd[d] != NO_FORWARD && 2 * fd[d] - d - start > forwardGain) {
                forwardGain = 2 * fd[d] - d - start;
                forward = {fd[d], fd[d] - d};
            }
        Point backward{0, 0};
        std::ptrdiff_t backwardGain = -1;
        for (std::ptrdiff_t d = bmax; d >= bmin; d -= 2)
            if (bd[d] != NO_BACKWARD && end - (2 * bd[d] - d) > backwardGain) {
                backwardGain = end - (2 * bd[d] - d);
                backward = {bd[d], bd[d] - d};
            }
        return forwardGain >= backwardGain ? forward : backward;
    }

    const std::vector<std::size_t>& x_;
    const std::vector<std::size_t>& y_;
    std::vector<char>& xChanged_;
    std::vector<char>& yChanged_;
    std::vector<std::ptrdiff_t> forward_;
    std::vector<std::ptrdiff_t> backward_;
    std::ptrdiff_t offset_;
    std::ptrdiff_t costLimit_;
};

// A changed block: lines [oldBegin, oldEnd) of the old text replaced by [newBegin, newEnd) of the new one.
struct Change {
    std::size_t oldBegin, oldEnd, newBegin, newEnd;
};

// The changed blocks of a shortest (or nearly shortest) edit script, in order. Between two blocks lies at least
// one unchanged line.
std::vector<Change> changesOf(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    const LineNumbers numbers(a, b);
    const std::vector<std::size_t>& oldIds = numbers.oldIds;
    const std::vector<std::size_t>& newIds = numbers.newIds;
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && oldIds[head] == newIds[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           oldIds[a.size() - 1 - tail] == newIds[b.size() - 1 - tail])
        ++tail;

    // A line with no equal on the other side (within the part between the common head and tail) is removed or
    // added in every edit script, so the search need not see it. This leaves nothing to search when a rewrite
    // changed every line, which would otherwise be its slowest case.
    std::vector<unsigned char> sides(numbers.count(), 0);
    for (std::size_t i = head; i < a.size() - tail; ++i)
        sides[oldIds[i]] |= 1;
    for (std::size_t j = head; j < b.size() - tail; ++j)
        sides[newIds[j]] |= 2;
    std::vector<char> oldChanged(a.size(), 0);
    std::vector<char> newChanged(b.size(), 0);
    std::vector<std::size_t> x, xAt, y, yAt;
    for (std::size_t i = head; i < a.size() - tail; ++i) {
        if (sides[oldIds[i]] == 3) {
            x.push_back(oldIds[i]);
            xAt.push_back(i);
        } else {
            oldChanged[i] = 1;
        }
    }
    for (std::size_t j = head; j < b.size() - tail; ++j) {
        if (sides[newIds[j]] == 3) {
            y.push_back(newIds[j]);
            yAt.push_back(j);
        } else {
            newChanged[j] = 1;
        }
    }

    std::vector<char> xChanged(x.size(), 0);
    std::vector<char> yChanged(y.size(), 0);
    ShortestEdit(x, y, xChanged, yChanged).run();
    for (std::size_t k = 0; k < x.size(); ++k)
        oldChanged[xAt[k]] = xChanged[k];
    for (std::size_t k = 0; k < y.size(); ++k)
        newChanged[yAt[k]] = yChanged[k];

    // The unchanged lines of both sides pair up in order; the changed ones between two pairs make one block.
    std::vector<Change> changes;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && !oldChanged[i] && !newChanged[j]) {
            ++i, ++j;
            continue;
        }
        Change change{i, i, j, j};
        while (i < a.size() && oldChanged[i])
            ++i;
        while (j < b.size() && newChanged[j])
            ++j;
        change.oldEnd = i;
        change.newEnd = j;
        changes.push_back(change);
    }
    return changes;
}

std::string range(std::size_t first, std::size_t count) {
    // A hunk that holds no line of a side names the line before it.
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// Counts the bytes that writing would append, so that the diff's text is allocated once.
struct Measure {
    std::size_t size = 0;
    Measure& operator+=(std::string_view text) {
        size += text.size();
        return *this;
    }
    Measure& operator+=(char) {
        ++size;
        return *this;
    }
};

// Hunks with `context` unchanged lines around the changes; two changes with at most twice the context between
// them share a hunk. Removals come before additions in each block.
template <typename Out>
void writeHunks(Out& out, const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                const std::vector<Change>& changes, const std::string& name, std::size_t context) {
    if (changes.empty())
        return;
    out += "--- ";
    out += name;
    out += "\n+++ ";
    out += name;
    out += '\n';
    const auto lines = [&out](char kind, const std::vector<std::string_view>& text, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            out += kind;
            out += text[k];
            out += '\n';
        }
    };
    for (std::size_t first = 0; first < changes.size();) {
        std::size_t last = first;
        while (last + 1 < changes.size() && changes[last + 1].oldBegin - changes[last].oldEnd <= 2 * context)
            ++last;
        const std::size_t before =
            std::min(context, changes[first].oldBegin - (first > 0 ? changes[first - 1].oldEnd : 0));
        const std::size_t after = std::min(
            context, (last + 1 < changes.size() ? changes[last + 1].oldBegin : a.size()) - changes[last].oldEnd);
        const std::size_t oldFirst = changes[first].oldBegin - before;
        const std::size_t newFirst = changes[first].newBegin - before;
        out += "@@ -";
        out += range(oldFirst, changes[last].oldEnd + after - oldFirst);
        out += " +";
        out += range(newFirst, changes[last].newEnd + after - newFirst);
        out += " @@\n";
        lines(' ', a, oldFirst, changes[first].oldBegin);
        for (std::size_t k = first; k <= last; ++k) {
            lines('-', a, changes[k].oldBegin, changes[k].oldEnd);
            lines('+', b, changes[k].newBegin, changes[k].newEnd);
            lines(' ', a, changes[k].oldEnd, k < last ? changes[k + 1].oldBegin : changes[k].oldEnd + after);
        }
        first = last + 1;
    }
}

} // namespace

std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                        std::size_t context) {
    const std::vector<std::string_view> a = linesOf(before);
    const std::vector<std::string_view> b = linesOf(after);
    const std::vector<Change> changes = changesOf(a, b);
    Measure measure;
    writeHunks(measure, a, b, changes, name, context);
    std::string out;
    out.reserve(measure.size);
    writeHunks(out, a, b, changes, name, context);
    return out;
}

namespace {

// How a text ends its lines: which of CR LF, LF alone and CR alone it holds.
std::string lineEndsOf(std::string_view text) {
    bool crlf = false, lf = false, cr = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            crlf = true, ++at;
        else if (text[at] == '\n')
            lf = true;
        else if (text[at] == '\r')
            cr = true;
    }
    return std::string(crlf ? "1" : "0") + (lf ? "1" : "0") + (cr ? "1" : "0");
}

std::string_view byteOrderMarkOf(std::string_view text) {
    for (std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
        if (text.substr(0, mark.size()) == mark)
            return text.substr(0, mark.size());
    return {};
}

bool endsWithNewline(std::string_view text) {
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

} // namespace

std::vector<std::string> differencesBesideLines(const std::string& before, const std::string& after) {
    const std::string_view markBefore = byteOrderMarkOf(before);
    const std::string_view markAfter = byteOrderMarkOf(after);
    // A mark shows in no line (it is no character one sees), so the lines are compared without it.
    if (before == after || !unifiedDiff(before.substr(markBefore.size()), after.substr(markAfter.size()), {}).empty())
        return {};
    std::vector<std::string> differences;
    if (lineEndsOf(before) != lineEndsOf(after))
        differences.emplace_back("line ends");
    if (endsWithNewline(before) != endsWithNewline(after))
        differences.emplace_back("final newline");
    if (markBefore != markAfter)
        differences.emplace_back("byte-order mark");
    if (differences.empty())
        differences.emplace_back("encoding");
    return differences;
}

std::optional<std::string> recordedDiff(RecordStore& records, const std::string& folder,
                                        const journal::FileRecord& file) {
    // A file the run made has no copy from before: its diff is all additions.
    const auto shown = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
        if (!name)
            return std::string();
        const std::optional<std::string> bytes = journal::keptBytes(records, folder, *name);
        if (!bytes)
            return std::nullopt;
        return fileAsShown(*bytes);
    };
    const std::optional<std::string> before = shown(file.keptBefore);
    const std::optional<std::string> after = shown(file.keptAfter);
    if (!before || !after)
        return std::nullopt;
    return unifiedDiff(*before, *after, file.path);
}

} // namespace hvdlk::commands
