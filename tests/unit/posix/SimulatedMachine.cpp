// The answering program of the Linux stand-in: a shell script, which the stand-in runs as the program at its path.

#include "tests/unit/SimulatedMachine.h"

namespace hvdlk::test {

void SimulatedMachine::installAnsweringProgram(const std::string& windowsPath,
                                               const std::vector<std::pair<std::string, ProgramAnswer>>& answers,
                                               const ProgramAnswer& otherwise) const {
    std::string body = "printf '%s\\n' \"$*\" >> \"$0.log\"\ncase \"$*\" in\n";
    for (const auto& [line, answer] : answers)
        body += shellWord(line) + ") printf '%s' " + shellWord(answer.output) + "; exit " +
                std::to_string(answer.status) + " ;;\n";
    body +=
        "*) printf '%s' " + shellWord(otherwise.output) + "; exit " + std::to_string(otherwise.status) + " ;;\nesac\n";
    writeProgram(windowsPath, body);
}

} // namespace hvdlk::test
