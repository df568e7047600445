#pragma once

// Helpers of the Windows backend's tests: the helper programs built beside the test program, and
// temporary folders made and removed through the Win32 API.

#include "platform/win32/Handle.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk::win32::test {

// True under Wine, where the tests' prefix provides drives D: and E: (tests/wine/backend-prefix).
bool underWine();

// The full path of the running program.
std::string runningProgram();
// The full path of a file built beside the running test program (the helper programs).
std::string besideTest(const std::string& fileName);

// A fresh folder under the user's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative name ("a\\b.txt").
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Creates a folder and its parents; gives the top-most folder it had to create, or "" when it was there.
std::string makeFolder(const std::string& path);
// Writes a file, creating its folders; gives the top-most folder, or the file, it had to create, or "" when the
// file was there.
std::string writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
void copyFile(const std::string& from, const std::string& to);
// Removes a file, or a folder with everything in it (links in it are removed, never entered); what is not there
// is no failure.
void removeAll(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> namesIn(const std::string& folder);

// A running VmsAdminPanel.exe (the helper program built beside the tests) whose window is shown; throws when
// it does not start or show its window. One that stays open ignores a request to close and sets closeSeen
// instead. Ended by force at the end if it still runs.
class AdminPanel {
public:
    explicit AdminPanel(bool staysOpen);
    ~AdminPanel();
    AdminPanel(const AdminPanel&) = delete;
    AdminPanel& operator=(const AdminPanel&) = delete;

    bool endsWithin(unsigned long milliseconds) const;
    bool askedToClose() const;
    unsigned long exitCode() const;

    // Held open for the whole test, so that the process id is not reused.
    Handle process;
    Handle closeSeen;
    std::uint64_t pid = 0;
};

} // namespace hvdlk::win32::test
