#pragma once

// A simulated Windows machine for the storage and memory command tests: the test platform over a temporary
// system root, with small programs of the tests playing the machine's programs (fsutil.exe, nssm.exe) at their
// Windows paths.

#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::test {

// What one call of a program writes to its standard output, and the status it ends with.
struct ProgramAnswer {
    std::string output;
    int status = 0;
};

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

    // A program at a Windows path that answers each call by its arguments joined with blanks: with the answer
    // given for that line, or else with otherwise. Each call appends that line to "<windowsPath>.log". On Linux a
    // shell script (posix/SimulatedMachine.cpp); on Windows the tests' AnsweringProgram.exe with its table beside
    // it (win32/SimulatedMachine.cpp), and what was at the path before comes back when the machine ends.
    void installAnsweringProgram(const std::string& windowsPath,
                                 const std::vector<std::pair<std::string, ProgramAnswer>>& answers,
                                 const ProgramAnswer& otherwise) const;

    // A /bin/sh script, made executable, at a Windows path: a program of the Linux stand-in only.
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
