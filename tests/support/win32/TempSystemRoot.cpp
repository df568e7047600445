#include "tests/support/TempSystemRoot.h"

#include "platform/win32/WideText.h"
#include "tests/support/win32/WinTestSupport.h"

#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>
#include <windows.h>

namespace hvdlk::test {

namespace {

// A path as Windows compares it: either separator, any case.
std::wstring comparable(const std::string& path) {
    std::wstring wide = win32::widePath(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    std::transform(wide.begin(), wide.end(), wide.begin(), [](wchar_t c) { return std::towlower(c); });
    return wide;
}

bool within(const std::wstring& path, const std::wstring& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           (top.back() == L'\\' || path[top.size()] == L'\\'));
}

} // namespace

// On Windows the machine's own drives are the machine: what a test creates on them is taken away again at the
// end, what it writes over gets its bytes back, and nothing else is touched, so that roots made one inside the
// other each put back their own.
struct TempSystemRoot::Undo {
    win32::test::TempFolder scratch;
    // The top-most folder or file each makeFolder or writeFile had to create.
    std::vector<std::string> created;
    // The files that were there before this root first wrote over them, with their bytes then.
    std::vector<std::pair<std::string, std::string>> overwritten;

    void note(std::string path) {
        if (!path.empty())
            created.push_back(std::move(path));
    }

    // Keeps a file's bytes before its first overwrite, unless this root made it.
    void keep(const std::string& path) {
        const DWORD attributes = ::GetFileAttributesW(win32::widePath(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        const std::wstring wanted = comparable(path);
        const auto ours = [&](const std::string& made) { return within(wanted, comparable(made)); };
        const auto kept = [&](const auto& file) { return comparable(file.first) == wanted; };
        if (std::any_of(created.begin(), created.end(), ours) ||
            std::any_of(overwritten.begin(), overwritten.end(), kept))
            return;
        overwritten.emplace_back(path, win32::test::readFile(path));
    }
};

TempSystemRoot::TempSystemRoot() : undo_(std::make_unique<Undo>()) {
    root_ = undo_->scratch.path();
}

TempSystemRoot::~TempSystemRoot() {
    for (auto file = undo_->overwritten.rbegin(); file != undo_->overwritten.rend(); ++file)
        win32::test::writeFile(file->first, file->second);
    for (auto made = undo_->created.rbegin(); made != undo_->created.rend(); ++made)
        win32::test::removeAll(*made);
}

std::string TempSystemRoot::host(const std::string& windowsPath) const {
    return windowsPath;
}

void TempSystemRoot::makeFolder(const std::string& windowsPath) const {
    undo_->note(win32::test::makeFolder(windowsPath));
}

void TempSystemRoot::writeFile(const std::string& windowsPath, const std::string& bytes) const {
    undo_->keep(windowsPath);
    undo_->note(win32::test::writeFile(windowsPath, bytes));
}

std::string TempSystemRoot::readFile(const std::string& windowsPath) const {
    return win32::test::readFile(windowsPath);
}

} // namespace hvdlk::test
