/*
 * Gives a test a private folder that plays the part of a Windows machine's drives. The constructor
 * creates it and publishes its path in HVDLK_SYSTEM_ROOT; the destructor puts the variable back
 * and deletes the tree. Reading and writing go through host(), which maps a Windows path to one
 * below the folder. The variable belongs to the whole process, so nested roots must end in reverse
 * order of their making.
 */
#include "tests/support/TempSystemRoot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace hvdlk::test {

struct TempSystemRoot::Undo {
    // The HVDLK_SYSTEM_ROOT of an enclosing root, if any.
    std::optional<std::string> previousRoot;
};

TempSystemRoot::TempSystemRoot() : undo_(std::make_unique<Undo>()) {
    std::string pattern = (fs::temp_directory_path() / "hvdlk-root-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    // Copied before setenv, which may invalidate the pointer that getenv gave.
    if (const char* old = std::getenv("HVDLK_SYSTEM_ROOT"))
        undo_->previousRoot = old;
    ::setenv("HVDLK_SYSTEM_ROOT", root_.c_str(), 1);
}

TempSystemRoot::~TempSystemRoot() {
    if (undo_->previousRoot)
        ::setenv("HVDLK_SYSTEM_ROOT", undo_->previousRoot->c_str(), 1);
    else
        ::unsetenv("HVDLK_SYSTEM_ROOT");
    std::error_code ignored;
    // Tests may take away permissions to provoke failures; give them back so that everything goes.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator visits what lies below root_, not root_ itself.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string TempSystemRoot::host(const std::string& windowsPath) const {
    std::string path = windowsPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    // "c:\Data\x.txt" becomes root_ + "/C/Data/x.txt", and "D:" becomes root_ + "/D". The letter
    // is put in upper case because the host's file system may tell "c" from "C".
    if (path.size() >= 2 && path[1] == ':') {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        std::string rest = path.substr(2);
        return root_ + "/" + letter + (rest.empty() || rest.front() == '/' ? "" : "/") + rest;
    }
    return path;
}

void TempSystemRoot::makeFolder(const std::string& windowsPath) const {
    fs::create_directories(host(windowsPath));
}

void TempSystemRoot::writeFile(const std::string& windowsPath, const std::string& bytes) const {
    fs::path target = host(windowsPath);
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + target.string());
}

std::string TempSystemRoot::readFile(const std::string& windowsPath) const {
    std::ifstream in(host(windowsPath), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + host(windowsPath));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace hvdlk::test
