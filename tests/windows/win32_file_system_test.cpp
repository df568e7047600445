/*
 * Exercises Win32FileSystem on real folders and files: presence checks, listing, walking, reading
 * and replacing. Most tests build a tree in a TempFolder through the test helpers, act on it
 * through the backend, and compare the outcome with what the helpers read back. Walk tests record
 * the visits in callback order, since that order is part of what they check. Replacement tests
 * also look at the names left in the folder, because a new text must land whole or leave the old
 * file and no temporary file behind. Failures are expected as PlatformError, with its kind checked
 * where a missing path has to be told apart.
 */
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <windows.h>

namespace hvdlk::win32 {
namespace {

using test::TempFolder;

// Puts names in byte order, so a comparison does not depend on the order in which the file system
// lists them. Capitals come before small letters: "Kelvra ProServer" sorts ahead of "b.txt".
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Names beside a file that this backend's replace left behind (Wine's own ReplaceFileW leaves
// "rf*.tmp" files of its own after a failure, which are not ours to judge).
std::vector<std::string> ownLeftovers(const std::string& folder) {
    // A name counts as ours when it contains ".hvdlk-" anywhere; an empty result means the
    // replacement tidied up after itself.
    std::vector<std::string> left;
    for (const auto& name : test::namesIn(folder))
        if (name.find(".hvdlk-") != std::string::npos)
            left.push_back(name);
    return left;
}

// The test prefix (tests/wine/backend-prefix) maps D: to a folder of the build and E: to one that does not exist.
TEST(Win32Drives, OnlyPresentAndReadyDrivesCount) {
    if (!test::underWine())
        GTEST_SKIP() << "needs the drives of the Wine prefix";
    Win32FileSystem files;
    EXPECT_TRUE(files.drivePresent('C'));
    EXPECT_TRUE(files.drivePresent('D'));
    EXPECT_FALSE(files.drivePresent('E'));
    EXPECT_FALSE(files.drivePresent('Q'));
    // Drive D: is present, so this shows that only the capital letter is taken as a drive.
    EXPECT_FALSE(files.drivePresent('d'));
    EXPECT_TRUE(files.exists("D:"));
    EXPECT_TRUE(files.isFolder("C:"));
    EXPECT_FALSE(files.exists("E:"));
}

TEST(Win32FileSystem, ExistenceOfFilesAndFolders) {
    TempFolder temp;
    test::writeFile(temp / "file.txt", "x");
    test::makeFolder(temp / "Grüße €");
    test::writeFile(temp / "Grüße €\\Änderung.cfg", "");
    // The last separator is a forward slash, so the path mixes both kinds and must still lead to
    // the same file.
    std::string slashed = temp / "Grüße €/Änderung.cfg";

    struct Case {
        std::string path;
        bool exists, isFile, isFolder;
    };
    // Each row gives the path and the three expected answers. The last one treats a file as if it
    // were a folder, which must give a plain "no" from all three queries and not an exception.
    const Case cases[] = {
        {temp / "file.txt", true, true, false},
        {temp / "Grüße €", true, false, true},
        {temp / "Grüße €\\Änderung.cfg", true, true, false},
        {slashed, true, true, false},
        {temp / "missing", false, false, false},
        {temp / "file.txt\\below", false, false, false},
    };
    Win32FileSystem files;
    for (const auto& c : cases) {
        EXPECT_EQ(files.exists(c.path), c.exists) << c.path;
        EXPECT_EQ(files.isFile(c.path), c.isFile) << c.path;
        EXPECT_EQ(files.isFolder(c.path), c.isFolder) << c.path;
    }
}

TEST(Win32FileSystem, ListingGivesEveryEntryByNameAndFailsForWhatIsNoFolder) {
    TempFolder temp;
    test::writeFile(temp / "b.txt", "");
    test::writeFile(temp / "Grüße €.cfg", "");
    test::makeFolder(temp / "Kelvra ProServer");
    test::makeFolder(temp / "empty");
    Win32FileSystem files;

    EXPECT_EQ(sorted(files.listFolder(temp.path())),
              (std::vector<std::string>{"Grüße €.cfg", "Kelvra ProServer", "b.txt", "empty"}));
    // A separator at the end of the folder's path must not change the listing.
    EXPECT_EQ(sorted(files.listFolder(temp.path() + "\\")), sorted(files.listFolder(temp.path())));
    EXPECT_TRUE(files.listFolder(temp / "empty").empty());

    try {
        files.listFolder(temp / "Missing");
        FAIL() << "a missing folder was listed";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
        // The message has to carry the full path in single quotes, so that a user can see which
        // folder was meant.
        EXPECT_NE(std::string(error.what()).find("'" + (temp / "Missing") + "'"), std::string::npos) << error.what();
    }
    // The path exists but is a file, so only the failure is required here, not the NotFound kind.
    EXPECT_THROW(files.listFolder(temp / "b.txt"), PlatformError);
    // An empty text is no folder, not the current drive's root.
    try {
        files.listFolder("");
        FAIL() << "an empty path was listed";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }
}

// One callback of walk, kept for checks after the walk has ended. The path is the folder's full
// path, while folders and files hold bare names that the tests join to it with a backslash.
struct Visit {
    std::string path;
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

// Runs a walk and returns its visits in order. The visit is stored before the count is compared,
// so stopAfter 2 continues after the first (1 < 2) and stops after the second (2 < 2 is false),
// giving two visits. The default never stops the walk early.
std::vector<Visit> walkAll(const FileSystem& files, const std::string& root, std::size_t stopAfter = SIZE_MAX) {
    std::vector<Visit> visits;
    files.walk(root, [&](const FolderEntries& folder) {
        visits.push_back({folder.path, folder.folders, folder.files});
        return visits.size() < stopAfter;
    });
    return visits;
}

// The order a top-down, depth-first walk must take, made from the entries each visit reported.
void expectedOrder(const std::map<std::string, Visit>& byPath, const std::string& path, std::vector<std::string>& out) {
    // The folder goes in before its subfolders, and each subfolder is finished before its next
    // sibling starts. Names that were listed but have no visit of their own are passed over; the
    // path given at the start must have one, or at() throws.
    out.push_back(path);
    const Visit& visit = byPath.at(path);
    for (const auto& name : visit.folders)
        if (byPath.count(path + "\\" + name))
            expectedOrder(byPath, path + "\\" + name, out);
}

TEST(Win32FileSystem, WalkIsTopDownDepthFirstInListingOrder) {
    TempFolder temp;
    const std::string root = temp / "Morvane";
    test::writeFile(root + "\\top.cfg", "");
    test::writeFile(root + "\\a\\deep\\x.cfg", "");
    test::makeFolder(root + "\\a\\deep\\deeper");
    test::writeFile(root + "\\b\\y.cfg", "");
    test::writeFile(root + "\\c\\z.cfg", "");
    Win32FileSystem files;

    const auto visits = walkAll(files, root);
    std::map<std::string, Visit> byPath;
    std::vector<std::string> order;
    for (const auto& visit : visits) {
        byPath[visit.path] = visit;
        order.push_back(visit.path);
    }
    // Comparing the sorted list first settles that the right folders were visited, none of them
    // twice. The order is then judged against the listing the walk itself reported, because the
    // file system decides how siblings are arranged.
    EXPECT_EQ(sorted(order), (std::vector<std::string>{root, root + "\\a", root + "\\a\\deep",
                                                       root + "\\a\\deep\\deeper", root + "\\b", root + "\\c"}));
    std::vector<std::string> expected;
    expectedOrder(byPath, root, expected);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sorted(byPath[root].folders), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(byPath[root].files, (std::vector<std::string>{"top.cfg"}));
    EXPECT_EQ(byPath[root + "\\a\\deep"].folders, (std::vector<std::string>{"deeper"}));
    EXPECT_EQ(byPath[root + "\\a\\deep"].files, (std::vector<std::string>{"x.cfg"}));

    // A callback that returns false ends the whole walk, not just the current branch. A missing or
    // empty root gives no visits and no exception, unlike listFolder, which throws for both.
    EXPECT_EQ(walkAll(files, root, 2).size(), 2u);
    EXPECT_TRUE(walkAll(files, temp / "Missing").empty());
    EXPECT_TRUE(walkAll(files, "").empty()) << "an empty path walked the current drive";
    // A root given with its separator yields the same paths below it.
    EXPECT_EQ(walkAll(files, root + "\\").at(1).path.find("\\\\"), std::string::npos);
}

TEST(Win32FileSystem, WalkPassesOverAFolderItCannotListAndGoesOn) {
    TempFolder temp;
    const std::string root = temp / "Morvane";
    test::writeFile(root + "\\a\\wanted.cfg", "");
    test::writeFile(root + "\\b\\wanted.cfg", "");
    Win32FileSystem files;
    // The folder listed first can no longer be listed once the walk has seen it: a file has taken its place.
    std::string second;
    std::vector<std::string> visited;
    std::vector<std::string> found;
    files.walk(root, [&](const FolderEntries& folder) {
        // The root is visited before its subfolders are listed, so the change made here takes
        // effect in the middle of the walk. Which of "a" and "b" is spoiled follows the listing
        // order, so the test holds for either arrangement.
        if (folder.path == root) {
            EXPECT_EQ(sorted(folder.folders), (std::vector<std::string>{"a", "b"}));
            const std::string first = root + "\\" + folder.folders.at(0);
            second = root + "\\" + folder.folders.at(1);
            // The file has to go first, since RemoveDirectoryW removes only empty folders, and the
            // name must be free before a file can take it.
            EXPECT_TRUE(::DeleteFileW(toWide(first + "\\wanted.cfg").c_str()));
            EXPECT_TRUE(::RemoveDirectoryW(toWide(first).c_str()));
            test::writeFile(first, "no folder");
        }
        visited.push_back(folder.path);
        for (const auto& name : folder.files)
            found.push_back(folder.path + "\\" + name);
        return true;
    });
    // The spoiled folder gets no callback at all, not even one with empty lists, and its sibling
    // is still visited.
    EXPECT_EQ(visited, (std::vector<std::string>{root, second}));
    EXPECT_EQ(found, (std::vector<std::string>{second + "\\wanted.cfg"}));
}

// D:\links holds "linked", a symbolic link to its sibling "elsewhere" (made by tests/wine/backend-prefix).
TEST(Win32FileSystem, WalkListsLinkedFoldersWithoutEnteringThem) {
    if (!test::underWine())
        GTEST_SKIP() << "needs the drives of the Wine prefix";
    Win32FileSystem files;
    const auto visits = walkAll(files, "D:\\links");
    std::vector<std::string> paths;
    for (const auto& visit : visits)
        paths.push_back(visit.path);
    // "linked" is missing from the visited paths, though the root's visit below still lists it
    // among the folders. Its target appears once, under its own name.
    EXPECT_EQ(sorted(paths), (std::vector<std::string>{"D:\\links", "D:\\links\\elsewhere", "D:\\links\\real",
                                                       "D:\\links\\real\\inner"}));
    // Stops the test here if there were no visits, because visits[0] would then be out of range.
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(sorted(visits[0].folders), (std::vector<std::string>{"elsewhere", "linked", "real"}));
}

TEST(Win32FileSystem, PathsBeyondTheClassicLengthLimitWork) {
    TempFolder temp;
    std::string deep = temp.path();
    // Each round adds 29 characters, so the path ends between 300 and 328, beyond the classic
    // limit of 260, while each single name stays short enough for the file system.
    while (deep.size() < 300)
        deep += "\\a folder name of some length";
    test::writeFile(deep + "\\Änderung.cfg", "old");
    Win32FileSystem files;

    std::vector<std::string> found;
    files.walk(temp.path(), [&](const FolderEntries& folder) {
        for (const auto& name : folder.files)
            found.push_back(folder.path + "\\" + name);
        return true;
    });
    EXPECT_EQ(found, (std::vector<std::string>{deep + "\\Änderung.cfg"}));
    EXPECT_TRUE(files.isFile(deep + "\\Änderung.cfg"));
    EXPECT_EQ(files.listFolder(deep), (std::vector<std::string>{"Änderung.cfg"}));
    files.replaceFile(deep + "\\Änderung.cfg", "new");
    EXPECT_EQ(files.readFile(deep + "\\Änderung.cfg"), "new");
    EXPECT_TRUE(ownLeftovers(deep).empty());
}

TEST(Win32FileSystem, ReadGivesTheExactBytesAndFailsForAMissingFile) {
    TempFolder temp;
    // The explicit length keeps the text from ending at the embedded zero. The literal spells out
    // 18 bytes, and the 19th is its own terminating zero, so the data also ends in a zero byte.
    const std::string bytes("line\r\nzero\0byte \x80\xFF", 19);
    test::writeFile(temp / "data.mvconfig", bytes);
    Win32FileSystem files;
    EXPECT_EQ(files.readFile(temp / "data.mvconfig"), bytes);
    try {
        files.readFile(temp / "missing.cfg");
        FAIL() << "a missing file was read";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }
    // A folder exists but has no content to read, so this must fail as well.
    EXPECT_THROW(files.readFile(temp.path()), PlatformError);
}

TEST(Win32FileSystem, ReplaceWritesNewAndExistingFilesWhole) {
    TempFolder temp;
    Win32FileSystem files;
    std::string large(3 << 20, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values before repeating,
    // so the 3 MiB hold zeros, line breaks and non-ASCII bytes that a text conversion would
    // damage.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);

    files.replaceFile(temp / "new.cfg", "<CmnSys/>\r\n");
    EXPECT_EQ(test::readFile(temp / "new.cfg"), "<CmnSys/>\r\n");
    test::writeFile(temp / "old.cfg", std::string(10000, 'o'));
    // The old file is replaced by a longer text and then by an empty one, so neither a cut-off end
    // nor a remainder of the previous content can go unnoticed.
    files.replaceFile(temp / "old.cfg", large);
    EXPECT_EQ(test::readFile(temp / "old.cfg"), large);
    files.replaceFile(temp / "old.cfg", "");
    EXPECT_EQ(test::readFile(temp / "old.cfg"), "");
    EXPECT_EQ(test::namesIn(temp.path()), (std::vector<std::string>{"new.cfg", "old.cfg"}));
}

TEST(Win32FileSystem, AReplacementInPiecesLandsOnlyOnCommit) {
    TempFolder temp;
    const std::string path = temp / "VmsDaemonConfig.cfg";
    test::writeFile(path, "old");
    Win32FileSystem files;
    {
        // The inner block destroys the replacement without a commit, and that alone has to discard
        // the written text and its temporary file.
        auto abandoned = files.beginReplacement(path);
        abandoned->write("never lands");
    }
    EXPECT_EQ(test::readFile(path), "old");
    EXPECT_TRUE(ownLeftovers(temp.path()).empty());

    auto replacement = files.beginReplacement(path);
    replacement->write("first, ");
    replacement->write("then more");
    // Both pieces are written by now, yet readers must still see the old content until commit.
    EXPECT_EQ(test::readFile(path), "old");
    replacement->commit();
    EXPECT_EQ(test::readFile(path), "first, then more");
    // A commit ends the replacement, so a later write must throw and not reach the file already in
    // place.
    EXPECT_THROW(replacement->write("late"), PlatformError);
    EXPECT_EQ(test::namesIn(temp.path()), (std::vector<std::string>{"VmsDaemonConfig.cfg"}));
}

// What keeps the new text from being swapped in; the old file must come out of it whole.
enum class Obstacle { OpenWithoutDeleteSharing, ReadOnly };

// Runs the same test once for each Obstacle, which GetParam returns.
class Win32ReplaceFailure : public ::testing::TestWithParam<Obstacle> {};

TEST_P(Win32ReplaceFailure, LeavesTheOldFileWhole) {
    TempFolder temp;
    const std::string path = temp / "VmsDaemonConfig.cfg";
    test::writeFile(path, "old content");
    HANDLE holder = INVALID_HANDLE_VALUE;
    // The handle shares reading and writing but not deletion, so Windows refuses to rename or
    // replace the file while it is open. In the read-only case no handle is opened and holder
    // stays invalid.
    if (GetParam() == Obstacle::OpenWithoutDeleteSharing)
        holder = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    else
        ::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_READONLY);

    Win32FileSystem files;
    EXPECT_THROW(files.replaceFile(path, "new content that must not land"), PlatformError);
    // The obstacle is lifted before the content is read, and also so that the file can be deleted
    // again: an open handle or the read-only attribute would prevent that. The checks above are
    // EXPECT, so this is reached even when they fail.
    if (holder != INVALID_HANDLE_VALUE)
        ::CloseHandle(holder);
    ::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(test::readFile(path), "old content");
    EXPECT_TRUE(ownLeftovers(temp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Obstacles, Win32ReplaceFailure,
                         ::testing::Values(Obstacle::OpenWithoutDeleteSharing, Obstacle::ReadOnly),
                         [](const ::testing::TestParamInfo<Obstacle>& info) {
                             // GoogleTest builds the test's name from this text, so it must be
                             // unique and made of letters, digits or underscores.
                             return info.param == Obstacle::ReadOnly ? "ReadOnly" : "OpenWithoutDeleteSharing";
                         });

TEST(Win32FileSystem, ReplaceInAMissingFolderFailsAsNotFound) {
    TempFolder temp;
    Win32FileSystem files;
    try {
        files.replaceFile(temp / "Missing\\new.cfg", "x");
        FAIL() << "a file was written into a missing folder";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }
    // The failed call must not have created the missing folder on the way either.
    EXPECT_TRUE(test::namesIn(temp.path()).empty());
}

} // namespace
} // namespace hvdlk::win32
