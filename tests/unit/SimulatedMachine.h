#pragma once

// A simulated Windows machine for the storage and memory command tests: the test platform over a temporary
// system root, with small host shell scripts playing the machine's programs (fsutil.exe, nssm.exe) at their
// Windows paths.

#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <filesystem>
#include <string>

namespace hvdlk::test {

class SimulatedMachine : public TestPlatform {
public:
    TempSystemRoot root;

    // The same machine with other services or child programs.
    Platform with(Services& otherServices) {
        return Platform{files, processes, otherServices, programs, system, executable, text};
    }
    Platform with(ChildPrograms& otherPrograms) {
        return Platform{files, processes, services, otherPrograms, system, executable, text};
    }

    // A /bin/sh script, made executable, at a Windows path.
    void writeProgram(const std::string& windowsPath, const std::string& body) const {
        root.writeFile(windowsPath, "#!/bin/sh\n" + body);
        std::filesystem::permissions(root.host(windowsPath), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
};

// The text as one single-quoted shell word.
inline std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace hvdlk::test
