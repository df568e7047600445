/*
 * Checks how a program and its arguments become one Windows command line, and what a started child
 * hands back. The quoting is first compared as text; the fixture's tests then start ShowArgs.exe,
 * whose C run-time splits the line again, and parse() turns its output into a Report to compare
 * with what was sent. ChildEnvironment steers that child through variables it inherits, so it has
 * to be alive when the child is started. The last test changes the PATH and current folder of the
 * whole test process and restores both before it ends.
 */
#include "platform/win32/ChildCommandLine.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace hvdlk::win32 {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, ArgumentsAreQuotedByTheRunTimesRules) {
    struct Case {
        std::string argument, quoted;
    };
    const Case cases[] = {
        {"get", "get"},
        {"", "\"\""},
        {"Halvorn Pro Server", "\"Halvorn Pro Server\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"two\\\\ end\\\\", "\"two\\\\ end\\\\\\\\\""},
        {"back\\\"quote", "\"back\\\\\\\"quote\""},
        {"\\\\server\\share", "\\\\server\\share"},
        {"-Xmx1500m", "-Xmx1500m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(buildCommandLine("C:\\Program Files\\nssm.exe", {"get", "Halvorn Storage", ""}),
              "\"C:\\Program Files\\nssm.exe\" get \"Halvorn Storage\" \"\"");
    // The run-time reads the program's name without any escape for a quote, so such a path cannot
    // be expressed and is refused.
    EXPECT_THROW(buildCommandLine("C:\\a\"b.exe", {}), PlatformError);
}

// What ShowArgs.exe reports: how its window was to be shown, then its arguments.
struct Report {
    std::string window;
    Arguments arguments;
    std::string before; // output written ahead of the records
};

// Splits the child's output into leading noise and records ended by NUL. The noise is a run of
// 'o', and neither "hidden" nor "shown" begins with that letter, so the first other byte starts
// the records: "oohidden", NUL, "get", NUL gives before "oo", window "hidden" and arguments
// {"get"}. An empty argument gives an empty record; bytes after the last NUL are dropped.
Report parse(const std::string& output) {
    Report report;
    std::size_t start = output.find_first_not_of('o');
    report.before = output.substr(0, start == std::string::npos ? output.size() : start);
    std::vector<std::string> records;
    for (std::size_t at = report.before.size(); at < output.size();) {
        std::size_t end = output.find('\0', at);
        if (end == std::string::npos)
            break;
        records.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    if (!records.empty()) {
        report.window = records.front();
        report.arguments.assign(records.begin() + 1, records.end());
    }
    return report;
}

// Sets an environment variable for the child programs of one test.
class ChildEnvironment {
public:
    ChildEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ChildEnvironment() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    // Only the pointer is kept for the destructor, so the name must outlive this object, as a
    // string literal does.
    const wchar_t* name_;
};

class Win32ChildProgramsTest : public ::testing::Test {
protected:
    std::string showArgs = test::besideTest("ShowArgs.exe");
    Win32ChildPrograms programs;
};

TEST_F(Win32ChildProgramsTest, EveryArgumentArrivesAsItWasGiven) {
    // Besides blanks, quotes and backslashes, the lists hold characters a command shell would act
    // on, such as & and %PATH%; they must arrive as plain text.
    const Arguments lists[] = {
        {},
        {"get", "Halvorn Pro Server", "AppParameters"},
        {"", "", "between empties", ""},
        {"quote\"inside", "\"", "\"\"", "\"quoted whole\""},
        {"trailing\\", "blank and trailing\\", "C:\\Program Files\\Kelvra\\", "\\\\server\\share\\"},
        {"two\\\\\"quote", "a\\\\b", "\\\"", "end\\\\"},
        {"tab\there", "line\nbreak", "Grüße € 日本"},
        {"& echo injected", "|", "<in", ">out", "^", "%PATH%"},
        {"-Xmx1500m -Dother=\"a b\" --flag"},
    };
    for (const auto& arguments : lists) {
        ChildResult result = programs.run(showArgs, arguments, true);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(parse(result.output).arguments, arguments) << buildCommandLine(showArgs, arguments);
    }
}

TEST_F(Win32ChildProgramsTest, TheWindowIsHiddenAndTheExitStatusComesBack) {
    // The child reads this variable and ends with its value, so the 3 below has travelled through
    // the real exit status.
    ChildEnvironment exit(L"HVDLK_CHILD_EXIT", L"3");
    ChildResult result = programs.run(showArgs, {"restart"}, true);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(parse(result.output).window, "hidden");
}

TEST_F(Win32ChildProgramsTest, AProgramInAFolderWithBlanksAndNonAsciiNamesStarts) {
    test::TempFolder temp;
    test::makeFolder(temp / "Kelvra Storage Ü");
    const std::string program = temp / "Kelvra Storage Ü\\nssm.exe";
    // The copy is still ShowArgs under another name, so its output can be parsed as usual.
    test::copyFile(showArgs, program);
    EXPECT_EQ(parse(programs.run(program, {"get", "x y"}, true).output).arguments, (Arguments{"get", "x y"}));
}

// The child writes far more to standard error and output than a pipe holds, so it only finishes when
// both are read while it runs.
TEST_F(Win32ChildProgramsTest, LargeOutputIsCapturedWhileStandardErrorIsDrained) {
    // 1,048,576 bytes to each stream. Standard error is written first, so a child blocked there
    // would never reach its records.
    constexpr std::size_t noise = 1 << 20;
    ChildEnvironment loud(L"HVDLK_CHILD_NOISE", std::to_wstring(noise));
    Report report = parse(programs.run(showArgs, {"volume", "diskfree", "C:"}, true).output);
    // This also shows that standard error stays out of the result: its 'e' bytes ahead of the
    // output would end the run of 'o' at once and leave before empty.
    EXPECT_EQ(report.before.size(), noise);
    EXPECT_EQ(report.arguments, (Arguments{"volume", "diskfree", "C:"}));
}

// Not captured, the child's output goes to the tool's own standard output.
TEST_F(Win32ChildProgramsTest, OutputThatIsNotCapturedIsNotReturned) {
    ChildResult result = programs.run(showArgs, {"set"}, false);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
}

TEST_F(Win32ChildProgramsTest, AMissingProgramFailsAsNotFoundAndThePathIsNeverSearched) {
    test::TempFolder temp;
    try {
        programs.run(temp / "fsutil.exe", {"volume"}, true);
        FAIL() << "a missing program started";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }

    // A bare name is not looked up in PATH, even with the program's own folder there.
    const std::string folder = showArgs.substr(0, showArgs.find_last_of('\\'));
    // Holds the longest value a variable can have, 32767 characters, and its terminating NUL. A
    // length of 0 means there was nothing to keep, and PATH is removed again at the end.
    wchar_t oldPath[32768];
    DWORD length = ::GetEnvironmentVariableW(L"PATH", oldPath, 32768);
    ::SetEnvironmentVariableW(L"PATH", toWide(folder).c_str());
    // The current folder moves to the empty temporary one, so the bare name cannot be found there
    // either. It has to move back before temp ends, as Windows does not remove a folder that is a
    // process's current one.
    wchar_t oldFolder[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, oldFolder);
    ::SetCurrentDirectoryW(toWide(temp.path()).c_str());
    // An EXPECT, not an ASSERT, so that the two restoring calls below run even when this fails.
    EXPECT_THROW(programs.run("ShowArgs.exe", {}, true), PlatformError);
    ::SetCurrentDirectoryW(oldFolder);
    ::SetEnvironmentVariableW(L"PATH", length > 0 ? oldPath : nullptr);
}

} // namespace
} // namespace hvdlk::win32
