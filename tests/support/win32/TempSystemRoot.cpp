#include "tests/support/TempSystemRoot.h"

#include "tests/windows/WinTestSupport.h"

#include <vector>

namespace hvdlk::test {

// On Windows the machine's own drives are the machine: what a test creates on them is taken away again at the
// end, and nothing else, so that roots made one inside the other each remove their own.
struct TempSystemRoot::Undo {
    win32::test::TempFolder scratch;
    // The top-most folder or file each makeFolder or writeFile had to create.
    std::vector<std::string> created;

    void note(std::string path) {
        if (!path.empty())
            created.push_back(std::move(path));
    }
};

TempSystemRoot::TempSystemRoot() : undo_(std::make_unique<Undo>()) {
    root_ = undo_->scratch.path();
}

TempSystemRoot::~TempSystemRoot() {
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
    undo_->note(win32::test::writeFile(windowsPath, bytes));
}

std::string TempSystemRoot::readFile(const std::string& windowsPath) const {
    return win32::test::readFile(windowsPath);
}

} // namespace hvdlk::test
