/*
 * Runs the POSIX side of the platform layer against real files, child processes and executables
 * instead of simulated ones. Windows paths are mapped to host paths under a system root, and the
 * tests that use drive paths set up a TempSystemRoot first, so they leave the host's own folders
 * alone. Many of them act through the Windows path and then check the result through the host
 * path, or the other way round. The code page test needs no root, as it only converts strings.
 */
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/VersionSection.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempSystemRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This test binary carries a version of its own, so that reading one can be checked.
__attribute__((section(".hvdlk_version"), used)) static const hvdlk::posix::VersionSection testVersion = {
    hvdlk::posix::VERSION_SIGNATURE, 0x00010000, (2u << 16) | 3u, (4u << 16) | 5u};

namespace hvdlk::posix {
namespace {

namespace fs = std::filesystem;
using test::TempSystemRoot;

// The drive letter becomes an upper-case folder below the root, so "d:\x" and "D:\x" meet in the
// same place. A path that begins with "/" is not moved; only its backslashes are turned.
TEST(PathMapping, DrivePathsLandUnderTheSystemRootAndHostPathsStay) {
    TempSystemRoot root;
    EXPECT_EQ(toHostPath("C:\\Program Files\\Morvane"), root.root() + "/C/Program Files/Morvane");
    EXPECT_EQ(toHostPath("d:\\x"), root.root() + "/D/x");
    EXPECT_EQ(toHostPath("E:"), root.root() + "/E");
    EXPECT_EQ(toHostPath("/tmp/chosen\\VmsDaemonConfig.cfg"), "/tmp/chosen/VmsDaemonConfig.cfg");
}

TEST(PathMapping, WithoutASystemRootNoDriveIsPresent) {
    // Held in an optional so that the root can be taken away in the middle of the test, after
    // drive C was really there.
    std::optional<TempSystemRoot> root;
    root.emplace();
    root->makeFolder("C:\\");
    root.reset();
    ::unsetenv("HVDLK_SYSTEM_ROOT");
    PosixFileSystem files;
    EXPECT_FALSE(files.drivePresent('C'));
    EXPECT_EQ(toHostPath("C:\\x"), std::nullopt);
    EXPECT_THROW(files.readFile("C:\\x"), PlatformError);
}

TEST(FileSystem, DrivesArePresentWhenTheirFolderExists) {
    TempSystemRoot root;
    root.makeFolder("C:\\");
    root.makeFolder("D:\\");
    PosixFileSystem files;
    EXPECT_TRUE(files.drivePresent('C'));
    EXPECT_TRUE(files.drivePresent('D'));
    EXPECT_FALSE(files.drivePresent('E'));
    // A bare "D:" without a backslash names the drive's own folder.
    EXPECT_TRUE(files.exists("D:"));
}

TEST(FileSystem, ListingIsSortedLikeWindowsAndFailsForFilesAndMissingFolders) {
    TempSystemRoot root;
    root.writeFile("C:\\Program Files\\b.txt", "");
    root.makeFolder("C:\\Program Files\\Kelvra");
    root.makeFolder("C:\\Program Files\\agent");
    PosixFileSystem files;
    // Case is ignored and folders are not grouped before files. By byte values "Kelvra" would come
    // first, as "K" (0x4B) is below "a" (0x61).
    EXPECT_EQ(files.listFolder("C:\\Program Files"), (std::vector<std::string>{"agent", "b.txt", "Kelvra"}));
    EXPECT_THROW(files.listFolder("C:\\Program Files\\b.txt"), PlatformError);
    try {
        files.listFolder("C:\\Missing");
        FAIL();
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }
}

TEST(FileSystem, WalkIsTopDownDepthFirstAndDoesNotEnterLinks) {
    TempSystemRoot root;
    root.writeFile("C:\\M\\top.cfg", "");
    root.writeFile("C:\\M\\a\\deep\\x.cfg", "");
    root.writeFile("C:\\M\\b\\y.cfg", "");
    root.writeFile("C:\\Elsewhere\\z.cfg", "");
    // The link shows up among the folders of C:\M but is never visited. Following links could lead
    // the walk out of its tree or round in a circle.
    fs::create_directory_symlink(root.host("C:\\Elsewhere"), root.host("C:\\M\\link"));
    PosixFileSystem files;
    std::vector<std::string> visited;
    files.walk("C:\\M", [&](const FolderEntries& folder) {
        visited.push_back(folder.path);
        if (folder.path == "C:\\M") {
            EXPECT_EQ(folder.files, std::vector<std::string>{"top.cfg"});
            EXPECT_EQ(folder.folders, (std::vector<std::string>{"a", "b", "link"}));
        }
        return true;
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"C:\\M", "C:\\M\\a", "C:\\M\\a\\deep", "C:\\M\\b"}));

    visited.clear();
    files.walk("C:\\M", [&](const FolderEntries& folder) {
        visited.push_back(folder.path);
        // Returning false ends the whole walk and does not just skip the folder: C:\M\b, a sibling
        // of the folder that said stop, is not visited either.
        return folder.path != "C:\\M\\a";
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"C:\\M", "C:\\M\\a"}));
}

TEST(FileSystem, ReadFailuresTellAMissingFileApart) {
    TempSystemRoot root;
    root.makeFolder("C:\\dir");
    PosixFileSystem files;
    try {
        files.readFile("C:\\nothing.cfg");
        FAIL();
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound);
    }
    try {
        // The folder exists, so the failure must not be NotFound, or a caller would take something
        // unreadable for something absent.
        files.readFile("C:\\dir");
        FAIL();
    } catch (const PlatformError& error) {
        EXPECT_NE(error.kind(), PlatformError::Kind::NotFound);
    }
}

TEST(FileSystem, ReplaceSwapsInTheWholeNewTextAndKeepsPermissions) {
    TempSystemRoot root;
    root.writeFile("C:\\a.cfg", "old");
    ::chmod(root.host("C:\\a.cfg").c_str(), 0600);
    PosixFileSystem files;
    // The length is given because the text holds a zero byte; code that treated it as a C string
    // would write only "new".
    files.replaceFile("C:\\a.cfg", std::string("new\0text", 8));
    EXPECT_EQ(root.readFile("C:\\a.cfg"), std::string("new\0text", 8));
    struct stat st {};
    ::stat(root.host("C:\\a.cfg").c_str(), &st);
    // The mode was set to 0600 before the replacement. A newly created file swapped in would not
    // have it by itself, so the old file's mode has to be carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing target is no error; the file is created.
    files.replaceFile("C:\\new.cfg", "fresh");
    EXPECT_EQ(root.readFile("C:\\new.cfg"), "fresh");
    EXPECT_EQ(fs::directory_iterator(root.host("C:\\")) != fs::directory_iterator(), true);
    // Exactly a.cfg and new.cfg: a temporary file left behind would be a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\")), fs::directory_iterator()), 2);
}

TEST(FileSystem, AFailedReplaceLeavesTheOldFileWholeAndNoTemporaryBehind) {
    TempSystemRoot root;
    root.writeFile("C:\\data\\a.cfg", "old content");
    PosixFileSystem files;
    // A file size limit makes the write fail part way, even for root.
    {
        // The limit of 16 bytes is far below the 4096 being written. The block ends the limit's
        // life before the checks that follow.
        test::FileSizeLimit limit(16);
        EXPECT_THROW(files.replaceFile("C:\\data\\a.cfg", std::string(4096, 'x')), PlatformError);
    }
    EXPECT_EQ(root.readFile("C:\\data\\a.cfg"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\data")), fs::directory_iterator()), 1);
}

TEST(FileSystem, AReplacementInPiecesLandsOnlyOnCommit) {
    TempSystemRoot root;
    root.writeFile("C:\\a.cfg", "old");
    PosixFileSystem files;
    {
        // Dropped without a commit, so its two pieces must vanish together with whatever held
        // them, and the folder again has one entry.
        auto abandoned = files.beginReplacement("C:\\a.cfg");
        abandoned->write("never ");
        abandoned->write("lands");
    }
    EXPECT_EQ(root.readFile("C:\\a.cfg"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\")), fs::directory_iterator()), 1);

    auto replacement = files.beginReplacement("C:\\a.cfg");
    replacement->write("first, ");
    // Between the pieces, readers still see the whole old text and never a part of the new one.
    EXPECT_EQ(root.readFile("C:\\a.cfg"), "old");
    replacement->write(std::string("then\0more", 9));
    replacement->commit();
    EXPECT_EQ(root.readFile("C:\\a.cfg"), std::string("first, then\0more", 16));
    // A commit closes the replacement: a later write fails instead of changing the file that has
    // landed.
    EXPECT_THROW(replacement->write("late"), PlatformError);
    // Destroying it after the commit must clean up nothing that matters; the landed file stays as
    // the only entry.
    replacement.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\")), fs::directory_iterator()), 1);
}

TEST(FileSystem, ReplacingAFolderFailsAndLeavesItAlone) {
    TempSystemRoot root;
    root.makeFolder("C:\\a.cfg");
    PosixFileSystem files;
    EXPECT_THROW(files.replaceFile("C:\\a.cfg", "x"), PlatformError);
    EXPECT_TRUE(fs::is_directory(root.host("C:\\a.cfg")));
}

TEST(Services, StateComesFromTheFirstLineOfTheServiceFile) {
    TempSystemRoot root;
    PosixFileSystem files;
    PosixServices services(files);
    // The line end may be missing or be "\r\n", and lines after the first are ignored.
    struct Case {
        std::string content;
        ServiceState state;
    } cases[] = {
        {"stopped\n", ServiceState::Stopped},
        {"start pending", ServiceState::StartPending},
        {"stop pending\r\n", ServiceState::StopPending},
        {"running\nextra", ServiceState::Running},
        {"continue pending", ServiceState::ContinuePending},
        {"pause pending", ServiceState::PausePending},
        {"paused", ServiceState::Paused},
    };
    for (const auto& c : cases) {
        // The same file is rewritten for each case while one PosixServices is used throughout, so
        // the state has to be read afresh at each call.
        root.writeFile("C:\\Windows\\services\\Halvorn Storage", c.content);
        EXPECT_EQ(services.state("Halvorn Storage"), c.state) << c.content;
    }
    // No file was written for this service, and that is an error, not a stopped service.
    EXPECT_THROW(services.state("Halvorn Pro Server"), PlatformError);
}

TEST(ChildPrograms, ArgumentsArriveWholeAndOutputIsCaptured) {
    TempSystemRoot root;
    // Each argument is printed in its own brackets, so an empty one shows as "[]" and one with
    // spaces stays a single pair. Split, lost or unquoted arguments would change the output.
    root.writeFile("C:\\bin\\echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 3\n");
    ::chmod(root.host("C:\\bin\\echo-args").c_str(), 0755);
    PosixChildPrograms programs;
    ChildResult result = programs.run("C:\\bin\\echo-args", {"get", "Halvorn Pro Server", "", "a\"b\\"}, true);
    EXPECT_EQ(result.output, "[get][Halvorn Pro Server][][a\"b\\]");
    EXPECT_EQ(result.exitStatus, 3);
    // A program that cannot be started throws, so it can't be confused with one that ran and ended
    // with a failure status.
    EXPECT_THROW(programs.run("C:\\bin\\missing.exe", {}, true), PlatformError);
}

TEST(Executable, VersionIsReadFromTheFileAndMissingOnesGiveNothing) {
    PosixExecutable executable;
    // This names the running test binary itself, and so testVersion above. Each half packs two
    // 16-bit numbers: ms holds 2 and 3, ls holds 4 and 5, together 2.3.4.5.
    auto version = executable.fileVersion("/proc/self/exe");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->ms, (2u << 16) | 3u);
    EXPECT_EQ(version->ls, (4u << 16) | 5u);
    // An executable without the version section gives the same empty result as a missing file;
    // neither throws.
    EXPECT_EQ(executable.fileVersion("/bin/sh"), std::nullopt);
    EXPECT_EQ(executable.fileVersion("/nonexistent"), std::nullopt);
    EXPECT_THROW(executable.enableDarkTitleBar(0), PlatformError);
}

TEST(CodePage, Windows1252RoundTripsAndRefusesWhatItCannotHold) {
    Windows1252 cp;
    EXPECT_EQ(cp.toUtf8("caf\xE9 \x80"), "café €");
    EXPECT_EQ(cp.fromUtf8("café €"), "caf\xE9 \x80");
    std::string all;
    // Windows-1252 leaves these five bytes undefined; the other 251, the zero byte included, must
    // survive the way there and back.
    for (int b = 0; b < 256; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            all += static_cast<char>(b);
    EXPECT_EQ(cp.fromUtf8(cp.toUtf8(all)), all);
    EXPECT_THROW(cp.toUtf8("\x81"), PlatformError);
    EXPECT_THROW(cp.fromUtf8("日本"), PlatformError);
    // 0xC3 begins a two-byte UTF-8 sequence whose second byte is missing, so the input is refused
    // and not cut short.
    EXPECT_THROW(cp.fromUtf8("\xC3"), PlatformError);
}

TEST(Processes, AProcessIsFoundByItsExecutableNameAndEnded) {
    TempSystemRoot root;
    root.makeFolder("C:\\");
    // The name has 17 characters, while Linux keeps only 15 in a process's comm entry, which would
    // read "VmsAdminPanel.e". The full name must therefore come from elsewhere.
    fs::copy_file("/bin/sleep", root.host("C:\\VmsAdminPanel.exe"));
    pid_t pid = ::fork();
    // If the exec fails, the child leaves by _exit, so it never runs the rest of the tests or the
    // destructor that belongs to the parent's TempSystemRoot. The 30 seconds bound its life should
    // ending it fail.
    if (pid == 0) {
        std::string path = root.host("C:\\VmsAdminPanel.exe");
        ::execl(path.c_str(), "VmsAdminPanel.exe", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    PosixProcesses processes;
    bool found = false;
    // Until the exec has happened, the child still bears the name of the test binary, so the list
    // is read repeatedly.
    for (int tries = 0; tries < 500 && !found; ++tries) {
        for (const auto& p : processes.list())
            found = found || (p.pid == static_cast<std::uint64_t>(pid) && p.name == "VmsAdminPanel.exe");
    }
    EXPECT_TRUE(found);
    processes.requestEnd(pid);
    // An ended child remains as a zombie until its parent collects it, and the test does so only
    // afterwards. Waiting merely for the pid to vanish would run into the ten seconds.
    EXPECT_TRUE(processes.waitForEnd(pid, std::chrono::seconds(10)));
    ::waitpid(pid, nullptr, 0);
    EXPECT_NO_THROW(processes.requestEnd(pid)); // already gone: quiet
}

} // namespace
} // namespace hvdlk::posix
