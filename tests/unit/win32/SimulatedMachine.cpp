// The answering program on Windows: the tests' AnsweringProgram.exe (tests/windows), copied to the path with its
// table beside it. The machine's root keeps what was at those paths before and puts it back at the end.

#include "tests/unit/SimulatedMachine.h"
#include "tests/support/win32/WinTestSupport.h"

namespace hvdlk::test {

namespace {

// The table's records, in the form AnsweringProgram.cpp reads.
std::string answerRecord(const std::string& line, const ProgramAnswer& answer) {
    return "answer " + std::to_string(line.size()) + " " + std::to_string(answer.output.size()) + " " +
           std::to_string(answer.status) + "\n" + line + answer.output;
}

std::string otherwiseRecord(const ProgramAnswer& answer) {
    return "otherwise " + std::to_string(answer.output.size()) + " " + std::to_string(answer.status) + "\n" +
           answer.output;
}

} // namespace

void SimulatedMachine::installAnsweringProgram(const std::string& windowsPath,
                                               const std::vector<std::pair<std::string, ProgramAnswer>>& answers,
                                               const ProgramAnswer& otherwise) const {
    root.writeFile(windowsPath, win32::test::readFile(win32::test::besideTest("AnsweringProgram.exe")));
    std::string table;
    for (const auto& [line, answer] : answers)
        table += answerRecord(line, answer);
    table += otherwiseRecord(otherwise);
    root.writeFile(windowsPath + ".answers", table);
    // The program makes its log on its first call; made here, it goes with the machine. A later install keeps the
    // calls logged so far, as the script's log does on Linux.
    const std::string log = windowsPath + ".log";
    if (!files.exists(log))
        root.writeFile(log, "");
}

} // namespace hvdlk::test
