#pragma once

// The machine's disks for one test, put back as they were when the test ends. On Linux a temporary folder
// plays them (HVDLK_SYSTEM_ROOT); on Windows they are the machine's own drives, and what the test creates on
// them goes again at the end. The form for each system is in posix/ and win32/.

#include <memory>
#include <string>

namespace hvdlk::test {

class TempSystemRoot {
public:
    TempSystemRoot();
    ~TempSystemRoot();
    TempSystemRoot(const TempSystemRoot&) = delete;
    TempSystemRoot& operator=(const TempSystemRoot&) = delete;

    // A folder of the test's own, removed with everything in it at the end: on Linux the one that plays the
    // disks.
    const std::string& root() const { return root_; }
    // The host path for a Windows path: on Linux "C:\a\b" -> <root>/C/a/b, on Windows the path itself. A host
    // path is returned as it is.
    std::string host(const std::string& windowsPath) const;
    // Creates a folder and its parents.
    void makeFolder(const std::string& windowsPath) const;
    // Writes a file, creating its folders.
    void writeFile(const std::string& windowsPath, const std::string& bytes) const;
    std::string readFile(const std::string& windowsPath) const;

private:
    // What the system's form keeps to put the machine back at the end.
    struct Undo;

    std::string root_;
    std::unique_ptr<Undo> undo_;
};

} // namespace hvdlk::test
