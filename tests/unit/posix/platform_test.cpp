/*
 * Runs the POSIX platform classes against real files and processes, with a temporary folder tree
 * in place of the Windows drives. Tests that use drive paths first set up a TempSystemRoot, fill
 * it through Windows paths, call the class under test with the same paths, and then check the
 * result on the host side. The root has to exist before such a path is mapped and must outlive the
 * calls that use it. For the process tests, Sleepers starts renamed copies of sleep, listed()
 * looks them up, and Echo takes over a freed process number to show whether a signal went astray.
 */
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/VersionSection.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempSystemRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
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

TEST(PathMapping, DrivePathsLandUnderTheSystemRootAndHostPathsStay) {
    TempSystemRoot root;
    EXPECT_EQ(toHostPath("C:\\Program Files\\Morvane"), root.root() + "/C/Program Files/Morvane");
    // The drive letter is raised to upper case, so d: and D: share one folder on a host that tells
    // case apart.
    EXPECT_EQ(toHostPath("d:\\x"), root.root() + "/D/x");
    EXPECT_EQ(toHostPath("E:"), root.root() + "/E");
    // A path that starts with a slash is not put under the root, yet its backslashes still become
    // slashes. This covers a host folder joined to a file name in the Windows manner.
    EXPECT_EQ(toHostPath("/tmp/chosen\\VmsDaemonConfig.cfg"), "/tmp/chosen/VmsDaemonConfig.cfg");
}

TEST(PathMapping, WithoutASystemRootNoDriveIsPresent) {
    // The optional lets the test destroy the root half way. The folder for C: is made first, so
    // the drive was present before the root went away.
    std::optional<TempSystemRoot> root;
    root.emplace();
    root->makeFolder("C:\\");
    root.reset();
    ::unsetenv("HVDLK_SYSTEM_ROOT");
    PosixFileSystem files;
    EXPECT_FALSE(files.drivePresent('C'));
    // Mapping reports the missing root with an empty result, while an operation that needs the
    // file turns the same condition into a PlatformError.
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
    // A bare drive, without a backslash after the colon, also counts as an existing path.
    EXPECT_TRUE(files.exists("D:"));
}

TEST(FileSystem, ListingIsSortedLikeWindowsAndFailsForFilesAndMissingFolders) {
    TempSystemRoot root;
    root.writeFile("C:\\Program Files\\b.txt", "");
    root.makeFolder("C:\\Program Files\\Kelvra");
    root.makeFolder("C:\\Program Files\\agent");
    PosixFileSystem files;
    // The order ignores case. Sorting by byte values would put Kelvra first, since K is 0x4B and a
    // is 0x61. Files and folders are mixed in one list.
    EXPECT_EQ(files.listFolder("C:\\Program Files"), (std::vector<std::string>{"agent", "b.txt", "Kelvra"}));
    EXPECT_THROW(files.listFolder("C:\\Program Files\\b.txt"), PlatformError);
    // The kind of the error matters here, so the exception is caught by hand; EXPECT_THROW would
    // check its type alone.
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
    // The link leads to a folder outside the walked tree, so a walk that followed it would report
    // a fifth folder.
    fs::create_directory_symlink(root.host("C:\\Elsewhere"), root.host("C:\\M\\link"));
    PosixFileSystem files;
    std::vector<std::string> visited;
    files.walk("C:\\M", [&](const FolderEntries& folder) {
        visited.push_back(folder.path);
        if (folder.path == "C:\\M") {
            EXPECT_EQ(folder.files, std::vector<std::string>{"top.cfg"});
            // The link is still listed among the folders of its parent; it is just not entered.
            EXPECT_EQ(folder.folders, (std::vector<std::string>{"a", "b", "link"}));
        }
        return true;
    });
    // Each folder comes before its own subfolders, and the whole branch under a is finished before
    // b begins.
    EXPECT_EQ(visited, (std::vector<std::string>{"C:\\M", "C:\\M\\a", "C:\\M\\a\\deep", "C:\\M\\b"}));

    visited.clear();
    files.walk("C:\\M", [&](const FolderEntries& folder) {
        visited.push_back(folder.path);
        // Returning false ends the whole walk, not just the branch: after a, neither a\deep nor
        // its sibling b is visited.
        return folder.path != "C:\\M\\a";
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"C:\\M", "C:\\M\\a"}));
}

// What `work` gives when run by a user whom folders without permissions refuse: the test itself, or for root
// (whom no permission refuses) a child that has become the user nobody.
std::string asARefusedUser(const std::function<std::string()>& work) {
    if (::geteuid() != 0)
        return work();
    // The child has its own copy of memory, so the text it produces can reach the parent only
    // through this pipe.
    int result[2];
    if (::pipe(result) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Exit code 2 marks a failure here.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const std::string text = work();
        // A short write counts as a failure and gives exit code 3. The child leaves through _exit
        // so that it does not run the exit handlers or flush the buffered output it inherited from
        // the test process.
        const bool written = ::write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(result[1]);
    std::string text;
    char buffer[4096];
    // Reads until the end of the pipe, which comes once no process holds its write end; that is
    // why the parent closes its own copy beforehand. Reading comes before waitpid because a child
    // with more text than the pipe holds would block in write and never exit.
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The text is trusted only after a normal exit with code 0, so a child that was killed or left
    // with 2 or 3 cannot pass for one that found nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the refused user's run failed: " + std::to_string(status));
    return text;
}

TEST(FileSystem, WalkPassesOverAFolderItCannotListAndGoesOn) {
    TempSystemRoot root;
    root.writeFile("C:\\M\\a\\inner\\other.cfg", "");
    root.writeFile("C:\\M\\b\\wanted.cfg", "");
    // The user nobody must be able to enter and list the root folder, or the walk would fail at
    // its start and not at the folder under test. The add option keeps the owner's permissions.
    fs::permissions(root.root(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    // With no permissions at all, even the owner is refused, so the test also works when it does
    // not run as root.
    fs::permissions(root.host("C:\\M\\a"), fs::perms::none);
    const std::string visited = asARefusedUser([] {
        std::string lines;
        PosixFileSystem().walk("C:\\M", [&](const FolderEntries& folder) {
            lines += folder.path;
            for (const auto& name : folder.files)
                lines += " " + name;
            lines += "\n";
            return true;
        });
        return lines;
    });
    // The folder a is left out altogether, without a line of its own, and so is a\inner below it.
    // The line for C:\M has no file names because it holds only folders.
    EXPECT_EQ(visited, "C:\\M\nC:\\M\\b wanted.cfg\n");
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
        // The folder exists but cannot be read as a file, so the error must be of another kind
        // than the one for a missing path.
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
    // The length is passed because a string built from the bare literal would stop at the zero
    // byte: 3 + 1 + 4 = 8 bytes.
    files.replaceFile("C:\\a.cfg", std::string("new\0text", 8));
    EXPECT_EQ(root.readFile("C:\\a.cfg"), std::string("new\0text", 8));
    struct stat st {};
    ::stat(root.host("C:\\a.cfg").c_str(), &st);
    // The mask keeps the nine permission bits and drops the file type, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The target need not exist: replacing a missing file creates it.
    files.replaceFile("C:\\new.cfg", "fresh");
    EXPECT_EQ(root.readFile("C:\\new.cfg"), "fresh");
    EXPECT_EQ(fs::directory_iterator(root.host("C:\\")) != fs::directory_iterator(), true);
    // Exactly a.cfg and new.cfg are left, so neither replacement left a temporary file in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\")), fs::directory_iterator()), 2);
}

TEST(FileSystem, AFailedReplaceLeavesTheOldFileWholeAndNoTemporaryBehind) {
    TempSystemRoot root;
    root.writeFile("C:\\data\\a.cfg", "old content");
    PosixFileSystem files;
    // A file size limit makes the write fail part way, even for root.
    {
        // The limit is below the 4096 bytes to be written. The inner scope confines it to the
        // replacement, so it does not affect the checks that follow.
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
        // Going out of scope without commit drops what was written: the old text stays and the
        // folder still holds one entry.
        auto abandoned = files.beginReplacement("C:\\a.cfg");
        abandoned->write("never ");
        abandoned->write("lands");
    }
    EXPECT_EQ(root.readFile("C:\\a.cfg"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("C:\\")), fs::directory_iterator()), 1);

    auto replacement = files.beginReplacement("C:\\a.cfg");
    replacement->write("first, ");
    // Until commit, readers keep seeing the old file, even though a piece has already been
    // written.
    EXPECT_EQ(root.readFile("C:\\a.cfg"), "old");
    replacement->write(std::string("then\0more", 9));
    replacement->commit();
    // The pieces are joined in the order written, zero byte included: 7 bytes and then 9 make 16.
    EXPECT_EQ(root.readFile("C:\\a.cfg"), std::string("first, then\0more", 16));
    // A committed replacement is finished, so a later write is an error and is not silently lost.
    EXPECT_THROW(replacement->write("late"), PlatformError);
    // Destroying it after commit must not undo the commit or leave a second file behind.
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
        root.writeFile("C:\\Windows\\services\\Halvorn Storage", c.content);
        EXPECT_EQ(services.state("Halvorn Storage"), c.state) << c.content;
    }
    // A service without a file of its own is an error, not a stopped service.
    EXPECT_THROW(services.state("Halvorn Pro Server"), PlatformError);
}

TEST(ChildPrograms, ArgumentsArriveWholeAndOutputIsCaptured) {
    TempSystemRoot root;
    // The script puts each argument in brackets, so an argument that was split, joined or altered
    // shows in the output.
    root.writeFile("C:\\bin\\echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 3\n");
    ::chmod(root.host("C:\\bin\\echo-args").c_str(), 0755);
    PosixChildPrograms programs;
    // Spaces, a quote and a trailing backslash would be changed if the arguments were pasted into
    // a command line and parsed again.
    ChildResult result = programs.run("C:\\bin\\echo-args", {"get", "Halvorn Pro Server", "", "a\"b\\"}, true);
    EXPECT_EQ(result.output, "[get][Halvorn Pro Server][][a\"b\\]");
    // A program that ran and failed is reported through its exit status; an exception is kept for
    // one that cannot be started.
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_THROW(programs.run("C:\\bin\\missing.exe", {}, true), PlatformError);
}

TEST(Executable, VersionIsReadFromTheFileAndMissingOnesGiveNothing) {
    PosixExecutable executable;
    auto version = executable.fileVersion("/proc/self/exe");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->ms, (2u << 16) | 3u);
    EXPECT_EQ(version->ls, (4u << 16) | 5u);
    // An existing program without the version section gives the same empty answer as a missing
    // file.
    EXPECT_EQ(executable.fileVersion("/bin/sh"), std::nullopt);
    EXPECT_EQ(executable.fileVersion("/nonexistent"), std::nullopt);
    EXPECT_THROW(executable.enableDarkTitleBar(0), PlatformError);
}

// A "-platform" option would override the plugin the environment names, offscreen in the tests.
TEST(Executable, ItsFolderIsUnsafeWhenAnotherUserOwnsItOrOthersMayWriteInIt) {
    TempSystemRoot root;
    PosixExecutable executable;
    // The folder is compared in canonical form, with links resolved.
    EXPECT_EQ(executable.ownFolder(), std::filesystem::canonical("/proc/self/exe").parent_path().string());
    const std::string folder = root.root() + "/program";
    std::filesystem::create_directory(folder);
    struct Case {
        mode_t mode;
        bool otherOwner;
        const char* who; // a part of the answer; "" for nobody
    };
    // The write bits decide: 0775 adds the group's, 0757 everyone else's and 0777 both. In the
    // last case the mode is harmless, but the owner is another user.
    const Case cases[] = {
        {0755, false, ""},
        {0700, false, ""},
        {0775, false, "its group"},
        {0757, false, "every user"},
        {0777, false, "its group, every user"},
        {0755, true, "user 65534"},
    };
    for (const Case& c : cases) {
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root may give a folder away
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // All cases share one folder, so each sets both mode and owner and nothing carries over
        // from the case before.
        ASSERT_EQ(::chown(folder.c_str(), c.otherOwner ? 65534 : ::geteuid(), ::getegid()), 0);
        const std::string who = executable.othersWhoMayWrite(folder);
        // The empty answer is compared exactly, since a search for an empty text succeeds in any
        // string.
        if (*c.who == 0) {
            EXPECT_EQ(who, "") << std::oct << c.mode;
        } else {
            EXPECT_NE(who.find(c.who), std::string::npos) << std::oct << c.mode << ": " << who;
        }
    }
    EXPECT_THROW(executable.othersWhoMayWrite(root.root() + "/missing"), PlatformError);
}

TEST(Executable, QtRunsOnThePlatformPluginTheEnvironmentNames) {
    EXPECT_EQ(qtPlatformArguments(), std::vector<std::string>{});
}

TEST(CodePage, Windows1252RoundTripsAndRefusesWhatItCannotHold) {
    Windows1252 cp;
    // One byte may become several: 0xE9 is é, two bytes in UTF-8, and 0x80 is the euro sign, three
    // bytes.
    EXPECT_EQ(cp.toUtf8("caf\xE9 \x80"), "café €");
    EXPECT_EQ(cp.fromUtf8("café €"), "caf\xE9 \x80");
    // Collects the 251 byte values that the code page assigns, zero included, leaving out the five
    // it does not.
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D)
            all += static_cast<char>(b);
    EXPECT_EQ(cp.fromUtf8(cp.toUtf8(all)), all);
    EXPECT_THROW(cp.toUtf8("\x81"), PlatformError);
    // Three ways to be refused: an unassigned byte, characters the code page lacks, and a UTF-8
    // sequence cut off after its first byte.
    EXPECT_THROW(cp.fromUtf8("日本"), PlatformError);
    EXPECT_THROW(cp.fromUtf8("\xC3"), PlatformError);
}

// Copies of sleep under a name of their own, started by the test and reaped as they end.
class Sleepers {
public:
    // The program is copied under the given name because processes are looked up by the name of
    // their executable.
    explicit Sleepers(const TempSystemRoot& root, const std::string& name = "VmsAdminPanel.exe")
        : program_(root.host("C:\\" + name)) {
        root.makeFolder("C:\\");
        fs::copy_file("/bin/sleep", program_);
    }
    ~Sleepers() {
        for (pid_t pid : pids_)
            reap(pid, SIGKILL);
    }
    // Returns once the child runs the program. ignoreTerm: one that does not end when asked.
    pid_t start(bool ignoreTerm = false) {
        // The pipe closes on exec, so the end of the parent's read marks the moment the child is the program.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // An ignored signal stays ignored across exec, so setting it in the child before the
            // program starts is enough.
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            ::execl(program_.c_str(), fs::path(program_).filename().c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte;
        // Nothing is ever written to this pipe; the loop only repeats a read that a signal
        // interrupted.
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        pids_.push_back(pid);
        return pid;
    }
    // Ends a child with the signal (0: only waits) and reaps it, so that its number is free again.
    void reap(pid_t pid, int signal) {
        if (signal)
            ::kill(pid, signal);
        ::waitpid(pid, nullptr, 0);
        pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    }

private:
    std::string program_;
    std::vector<pid_t> pids_;
};

std::optional<ProcessInfo> listed(const PosixProcesses& processes, pid_t pid) {
    for (const auto& p : processes.list())
        if (p.pid == static_cast<std::uint64_t>(pid))
            return p;
    return std::nullopt;
}

TEST(Processes, AProcessIsFoundByItsExecutableNameAndEndedThroughItsHold) {
    TempSystemRoot root;
    Sleepers panels(root);
    const pid_t pid = panels.start();
    PosixProcesses processes;
    const std::optional<ProcessInfo> found = listed(processes, pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "VmsAdminPanel.exe");
    const std::unique_ptr<HeldProcess> held = processes.open(*found);
    ASSERT_TRUE(held);
    // A wait of zero asks for the state at this moment without blocking.
    EXPECT_FALSE(held->waitForEnd(std::chrono::milliseconds(0)));
    held->requestEnd();
    EXPECT_TRUE(held->waitForEnd(std::chrono::seconds(10))); // ended, not yet reaped
    panels.reap(pid, 0);
    EXPECT_TRUE(held->waitForEnd(std::chrono::milliseconds(0)));
    EXPECT_NO_THROW(held->requestEnd()); // already gone: quiet
    EXPECT_NO_THROW(held->forceEnd());
    // The entry from the earlier list is now stale: no process has that number, so there is
    // nothing to hold.
    EXPECT_EQ(processes.open(*found), nullptr);
}

TEST(Processes, OneThatIgnoresTheRequestIsEndedByForce) {
    TempSystemRoot root;
    Sleepers panels(root);
    const pid_t pid = panels.start(true);
    PosixProcesses processes;
    // The entry is built by hand, which shows that open needs only the number and the name.
    const std::unique_ptr<HeldProcess> held = processes.open({static_cast<std::uint64_t>(pid), "VmsAdminPanel.exe"});
    ASSERT_TRUE(held);
    held->requestEnd();
    EXPECT_FALSE(held->waitForEnd(std::chrono::milliseconds(0)));
    // The child ignores SIGTERM, so it outlives the request and has to be ended by means it cannot
    // ignore.
    held->forceEnd();
    EXPECT_TRUE(held->waitForEnd(std::chrono::seconds(10)));
}

TEST(Processes, OnlyTheProgramListedUnderTheNumberIsHeld) {
    TempSystemRoot root;
    Sleepers panels(root);
    const pid_t pid = panels.start();
    PosixProcesses processes;
    EXPECT_EQ(processes.open({static_cast<std::uint64_t>(pid), "notepad.exe"}), nullptr);
    // Neither number can name a process to hold. The second, 2 to the power of 40, does not fit a
    // 32-bit pid_t and would become 0 if it were cut down to its low 32 bits.
    EXPECT_EQ(processes.open({0, "VmsAdminPanel.exe"}), nullptr);
    EXPECT_EQ(processes.open({std::uint64_t(1) << 40, "VmsAdminPanel.exe"}), nullptr);
    EXPECT_NE(processes.open({static_cast<std::uint64_t>(pid), "VmsAdminPanel.exe"}), nullptr);
}

// The next process made in this process's namespace gets the number `pid`, if the kernel lets the test choose;
// returns whether it could.
bool nextProcessGets(pid_t pid) {
    // The kernel goes on from the number last given, so the file gets pid - 1: for 4242 it is
    // 4241. The flush makes a refused write show here and puts the number in place before the
    // caller forks.
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    return last && (last << pid - 1).flush();
}

// A cat that echoes what it is given: it answers only while it lives. A signal that would end it is acted on
// before it can answer, so a missing answer tells for certain that it was ended.
class Echo {
public:
    Echo() {
        int in[2], out[2];
        // Close-on-exec keeps cat from inheriting spare pipe ends; dup2 makes copies without that
        // flag, so its standard input and output stay open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toCat_ = in[1];
        fromCat_ = out[0];
    }
    ~Echo() {
        ::close(toCat_);
        ::close(fromCat_);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    bool answers() {
        char byte = 'x';
        // If cat is gone, the write fails with an error, provided SIGPIPE is ignored; otherwise
        // the signal would end the test program.
        if (::write(toCat_, &byte, 1) != 1)
            return false;
        ssize_t n;
        while ((n = ::read(fromCat_, &byte, 1)) < 0 && errno == EINTR) {
        }
        // One byte back means cat is alive; zero means its end of the pipe was closed.
        return n == 1;
    }

    pid_t pid = -1;

private:
    int toCat_ = -1;
    int fromCat_ = -1;
};

TEST(Processes, ANumberThatPassedToAnotherProgramIsNeverSignalled) {
    ::signal(SIGPIPE, SIG_IGN);
    TempSystemRoot root;
    Sleepers panels(root);
    const pid_t pid = panels.start();
    PosixProcesses processes;
    // The hold has to be taken while the panel still runs, because it must stay tied to that
    // process and not to its number.
    const std::unique_ptr<HeldProcess> held = processes.open(*listed(processes, pid));
    ASSERT_TRUE(held);

    // The panel ends while the tool still holds it, and its number is given to another program.
    panels.reap(pid, SIGKILL);
    std::unique_ptr<Echo> other;
    // Another process may take the number between the write and the fork, so the attempt is
    // repeated up to 200 times until Echo has exactly this pid.
    for (int attempt = 0; attempt < 200 && (!other || other->pid != pid); ++attempt) {
        if (!nextProcessGets(pid))
            GTEST_SKIP() << "the next process number cannot be chosen here (needs CAP_SYS_ADMIN)";
        other = std::make_unique<Echo>();
    }
    ASSERT_EQ(other->pid, pid) << "other processes kept taking the number";
    ASSERT_TRUE(other->answers());

    // The hold reports its own process as ended although a live process has the same number now.
    EXPECT_TRUE(held->waitForEnd(std::chrono::milliseconds(0)));
    held->requestEnd();
    EXPECT_TRUE(other->answers()) << "the other program was asked to end";
    held->forceEnd();
    EXPECT_TRUE(other->answers()) << "the other program was ended";
}

} // namespace
} // namespace hvdlk::posix
