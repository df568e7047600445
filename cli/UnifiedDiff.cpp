#include "cli/UnifiedDiff.h"

#include <algorithm>
#include <vector>

namespace hvdlk::cli {

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

struct Edit {
    char kind; // ' ', '-', '+'
    std::size_t oldLine;
    std::size_t newLine;
};

// The edit script of a longest common subsequence. The tool's files are small enough for the quadratic table;
// the common head and tail are taken off first, which leaves it tiny for the usual few changed lines.
std::vector<Edit> editScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] =
                a[head + i] == b[head + j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<Edit> edits;
    for (std::size_t k = 0; k < head; ++k)
        edits.push_back({' ', k, k});
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            edits.push_back({' ', head + i++, head + j++});
        } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
            // Removals before additions, as diff shows a changed block.
            edits.push_back({'-', head + i++, head + j});
        } else {
            edits.push_back({'+', head + i, head + j++});
        }
    }
    for (std::size_t k = 0; k < tail; ++k)
        edits.push_back({' ', head + n + k, head + m + k});
    return edits;
}

std::string range(std::size_t first, std::size_t count) {
    // A hunk that holds no line of a side names the line before it.
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

} // namespace

std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                        std::size_t context) {
    const std::vector<std::string> a = linesOf(before);
    const std::vector<std::string> b = linesOf(after);
    const std::vector<Edit> edits = editScript(a, b);
    std::string out;
    std::size_t at = 0;
    while (at < edits.size()) {
        if (edits[at].kind == ' ') {
            ++at;
            continue;
        }
        // A hunk: from `context` lines before this change to `context` lines after the last change that lies
        // within twice the context of the one before it.
        const std::size_t start = at >= context ? at - context : 0;
        std::size_t end = at;
        for (std::size_t k = at; k < edits.size(); ++k) {
            if (edits[k].kind != ' ')
                end = k + 1;
            else if (k - end >= 2 * context)
                break;
        }
        end = std::min(edits.size(), end + context);
        std::size_t oldCount = 0;
        std::size_t newCount = 0;
        std::string body;
        for (std::size_t k = start; k < end; ++k) {
            const Edit& edit = edits[k];
            oldCount += edit.kind != '+';
            newCount += edit.kind != '-';
            body += edit.kind;
            body += edit.kind == '+' ? b[edit.newLine] : a[edit.oldLine];
            body += '\n';
        }
        if (out.empty())
            out = "--- " + name + "\n+++ " + name + "\n";
        out += "@@ -" + range(edits[start].oldLine, oldCount) + " +" + range(edits[start].newLine, newCount) + " @@\n" +
               body;
        at = end;
    }
    return out;
}

} // namespace hvdlk::cli
