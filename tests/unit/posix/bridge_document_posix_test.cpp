// The document tests that need what only Linux gives a test: a limit on the size of files, to make a write fail
// part way through, and access rights that the superuser's write must be kept from in a child process. Built
// into bridge_document_test on Linux only.

#include "bridge/ConfigDocument.h"
#include "tests/support/Failure.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/unit/DocumentFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hvdlk {
namespace {

namespace fs = std::filesystem;
using test::CONFIG_PATH;
using test::DAEMON_CONFIG;
using test::DocumentFiles;
using test::failureOf;
using test::NO_FAILURE;

// ---- Writing ----

TEST_F(DocumentFiles, AFailedWriteLeavesTheOldFileWhole) {
    root.writeFile(CONFIG_PATH, DAEMON_CONFIG);
    auto dom = readXmlDocument(files, CONFIG_PATH);
    applyBridgeSettings(dom, "bridge", "p", "10.0.0.5", "443");

    std::string failure;
    {
        test::FileSizeLimit limit(64);
        failure = failureOf([&] { writeXmlDocument(files, dom, CONFIG_PATH); });
    }

    EXPECT_NE(failure, NO_FAILURE);
    EXPECT_EQ(root.readFile(CONFIG_PATH), DAEMON_CONFIG);
    fs::path folder = fs::path(root.host(CONFIG_PATH)).parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(DocumentFiles, AWriteIntoAReadOnlyFolderFailsAndLeavesTheOldFile) {
    root.writeFile(CONFIG_PATH, DAEMON_CONFIG);
    auto dom = readXmlDocument(files, CONFIG_PATH);
    fs::path folder = fs::path(root.host(CONFIG_PATH)).parent_path();
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (::geteuid() != 0) {
        EXPECT_THROW(writeXmlDocument(files, dom, CONFIG_PATH), OperationError);
    } else {
        // Access rights do not stop the superuser: the write is tried by an unprivileged child process,
        // which must be able to reach the folder but not to write into it.
        for (fs::path p = folder.parent_path(); p.string().size() >= root.root().size(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            try {
                writeXmlDocument(files, dom, CONFIG_PATH);
            } catch (const OperationError&) {
                ::_exit(0);
            }
            ::_exit(1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write went through, 2: could not drop privileges";
    }
    EXPECT_EQ(root.readFile(CONFIG_PATH), DAEMON_CONFIG);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

} // namespace
} // namespace hvdlk
