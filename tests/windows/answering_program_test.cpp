// The answering program that plays a machine's program in the unit tests on Windows (AnsweringProgram.exe,
// installed through SimulatedMachine), started through the Win32 backend as the code under test starts it.

#include "tests/support/win32/WinTestSupport.h"
#include "tests/unit/SimulatedMachine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::test {
namespace {

using namespace std::string_literals;

// Each logged call is one line ended by LF, and std::getline drops that LF. A call without
// arguments therefore comes back as an empty string, and the last LF adds no entry of its own.
std::vector<std::string> logLines(const SimulatedMachine& machine, const std::string& program) {
    std::vector<std::string> lines;
    std::istringstream log(machine.root.readFile(program + ".log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

TEST(AnsweringProgram, AnswersEachArgumentLineAsItsTableSaysWithItsBytesUnchanged) {
    SimulatedMachine machine;
    const win32::test::TempFolder folder;
    const std::string program = folder / "bin\\tool.exe";
    // The s suffix keeps the bytes after the NUL, which a plain C string would cut off. The lone
    // LF, lone CR and CR LF would show a text-mode translation anywhere between the table and the
    // captured output.
    const std::string binary = "two\r\nlines\nand a lone \r, a NUL \0 and \xFF\xFE"s;
    const std::string large(200000, 'x');
    // The doubled line checks that the first matching record wins, so status 9 must not come back.
    // "a  b" has two blanks because the empty argument still gets its separator on each side. The
    // record with the empty line answers a call without arguments; in the table it reads "answer 0
    // 12 3", LF, "no arguments".
    machine.installAnsweringProgram(program,
                                    {{"volume diskfree E:", {binary, 0}},
                                     {"", {"no arguments", 3}},
                                     {"a  b", {"an empty argument between", 4}},
                                     {"big", {large, 0}},
                                     {"volume diskfree E:", {"a later answer for the same line", 9}}},
                                    {"Error:  none\n", 1});
    // The order matters: the log is compared below with these calls in the same sequence.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    } cases[] = {
        {{"volume", "diskfree", "E:"}, 0, binary},
        {{}, 3, "no arguments"},
        {{"a", "", "b"}, 4, "an empty argument between"},
        {{"big"}, 0, large},
        {{"volume", "diskfree", "F:"}, 1, "Error:  none\n"},
        {{"volume diskfree", "E:"}, 0, binary}, // the line is all that counts, as in the shell's "$*"
        {{"caf\xC3\xA9 \"quoted\""}, 1, "Error:  none\n"},
    };
    for (const auto& c : cases) {
        const ChildResult result = machine.programs.run(program, c.arguments, true);
        // Only the first 40 bytes go into the message, so that a failure on the large answer stays
        // readable.
        EXPECT_EQ(result.exitStatus, c.status) << c.output.substr(0, 40);
        EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(logLines(machine, program),
              (std::vector<std::string>{"volume diskfree E:", "", "a  b", "big",
                                        "volume diskfree F:", "volume diskfree E:", "caf\xC3\xA9 \"quoted\""}));

    // Installed again with another table, it keeps the calls logged so far.
    machine.installAnsweringProgram(program, {}, {"", 7});
    // The new table has no answers, so the line that gave status 0 before now falls to "otherwise"
    // and gives 7.
    EXPECT_EQ(machine.programs.run(program, {"volume", "diskfree", "E:"}, false).exitStatus, 7);
    // Seven calls from the cases above and this one.
    EXPECT_EQ(logLines(machine, program).size(), 8u);
}

TEST(AnsweringProgram, AProgramOfTheMachineComesBackWhenTheMachineEnds) {
    const win32::test::TempFolder folder;
    const std::string program = folder / "fsutil.exe";
    win32::test::writeFile(program, "the machine's own program");
    {
        // The machine lives in a block of its own, so that it ends, and puts the program back,
        // while the folder still exists to be looked at.
        SimulatedMachine machine;
        machine.installAnsweringProgram(program, {}, {"answered", 0});
        EXPECT_EQ(machine.programs.run(program, {"x"}, true).output, "answered");
        // The second install writes over a file the machine itself put there. What comes back at
        // the end must still be the bytes from before the first install.
        machine.installAnsweringProgram(program, {}, {"again", 0});
        EXPECT_EQ(machine.programs.run(program, {"x"}, true).output, "again");
    }
    EXPECT_EQ(win32::test::readFile(program), "the machine's own program");
    // The table and the log beside the program must be gone too.
    EXPECT_EQ(win32::test::namesIn(folder.path()), std::vector<std::string>{"fsutil.exe"});
}

} // namespace
} // namespace hvdlk::test
