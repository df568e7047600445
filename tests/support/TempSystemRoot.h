#pragma once

// A temporary folder that plays the machine's disks (HVDLK_SYSTEM_ROOT) for one test, removed with
// everything in it when the test ends.

#include <string>

namespace hvdlk::test {

class TempSystemRoot {
public:
    TempSystemRoot();
    ~TempSystemRoot();
    TempSystemRoot(const TempSystemRoot&) = delete;
    TempSystemRoot& operator=(const TempSystemRoot&) = delete;

    const std::string& root() const { return root_; }
    // The host path for a Windows path ("C:\a\b" -> <root>/C/a/b); a host path is returned as it is.
    std::string host(const std::string& windowsPath) const;
    // Creates a folder and its parents.
    void makeFolder(const std::string& windowsPath) const;
    // Writes a file, creating its folders.
    void writeFile(const std::string& windowsPath, const std::string& bytes) const;
    std::string readFile(const std::string& windowsPath) const;

private:
    std::string root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace hvdlk::test
