#include "platform/win32/Win32Platform.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvdlk::win32 {
namespace {

using hvdlk::test::TempSystemRoot;
using test::TempFolder;
using namespace std::string_literals;

// On Windows the tests' machine is the real one: a root may leave behind nothing it created, and may take away
// nothing it did not, roots made one inside the other included.
TEST(TempSystemRootOnWindows, EachRootTakesAwayWhatItCreatedAndNothingElse) {
    TempFolder machine; // stands for a drive, with a file of the machine's own
    test::writeFile(machine / "own.txt", "the machine's");
    Win32FileSystem files;
    std::string outerScratch;
    {
        TempSystemRoot outer;
        outerScratch = outer.root();
        EXPECT_TRUE(files.isFolder(outer.root()));
        EXPECT_EQ(outer.host(machine / "a\\b"), machine / "a\\b");
        outer.makeFolder(machine / "a\\b\\c");
        outer.writeFile(machine / "a\\b\\inside.txt", "1");
        outer.writeFile(machine / "top.txt", "2");
        outer.makeFolder(machine.path());
        {
            TempSystemRoot inner;
            EXPECT_NE(inner.root(), outer.root());
            inner.makeFolder(machine / "a\\b\\c\\d");
            inner.writeFile(machine / "x\\y.txt", "3");
            inner.writeFile(machine / "a\\new.txt", "4");
            EXPECT_EQ(inner.readFile(machine / "x\\y.txt"), "3");
        }
        EXPECT_EQ(test::namesIn(machine.path()), (std::vector<std::string>{"a", "own.txt", "top.txt"}));
        EXPECT_EQ(test::namesIn(machine / "a"), std::vector<std::string>{"b"});
        EXPECT_EQ(test::namesIn(machine / "a\\b"), (std::vector<std::string>{"c", "inside.txt"}));
        EXPECT_TRUE(test::namesIn(machine / "a\\b\\c").empty());
        EXPECT_EQ(outer.readFile(machine / "a\\b\\inside.txt"), "1");
    }
    EXPECT_EQ(test::namesIn(machine.path()), std::vector<std::string>{"own.txt"});
    EXPECT_EQ(test::readFile(machine / "own.txt"), "the machine's");
    EXPECT_FALSE(files.exists(outerScratch));
}

// A file of the machine's that a test writes over (a program of the system, say) is the machine's again at the
// end, whatever the test wrote and however it spelt the path; a root's own files are only removed.
TEST(TempSystemRootOnWindows, AFileOfTheMachineThatARootWritesOverGetsItsBytesBack) {
    TempFolder machine;
    const std::string own = "the machine's\r\n\0bytes\xFF"s;
    test::writeFile(machine / "own.exe", own);
    {
        TempSystemRoot outer;
        outer.writeFile(machine / "own.exe", "1");
        outer.writeFile(machine.path() + "/OWN.exe", "2");
        outer.writeFile(machine / "made.txt", "outer's");
        {
            TempSystemRoot inner;
            inner.writeFile(machine / "own.exe", "3");
            inner.writeFile(machine / "made.txt", "inner's");
            EXPECT_EQ(inner.readFile(machine / "own.exe"), "3");
        }
        EXPECT_EQ(outer.readFile(machine / "own.exe"), "2");
        EXPECT_EQ(outer.readFile(machine / "made.txt"), "outer's");
    }
    EXPECT_EQ(test::readFile(machine / "own.exe"), own);
    EXPECT_EQ(test::namesIn(machine.path()), std::vector<std::string>{"own.exe"});
}

} // namespace
} // namespace hvdlk::win32
