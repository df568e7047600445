// The Configuration and Cleanup command tests that need what only Linux gives a test: a limit on the size of
// files, to make a write fail part way through, and a process of its own in which libcurl cannot be loaded.
// Built into bridge_command_test on Linux only.

#include "tests/support/FileSizeLimit.h"
#include "tests/unit/BridgeCommandTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace hvdlk::bridge {
namespace {

// Run only by the next test, in a process of its own in which libcurl cannot be loaded.
TEST_F(ConfigurationCommandTest, DISABLED_WithoutLibcurlTheRunEndsLikeAFailedConnectionTest) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    feedback.answerYes();
    run();
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(0).kind, Kind::Confirmation);
    const std::string error = shown().at(1).text.substr(std::string("An error occurred: ").size());
    EXPECT_EQ(shown().at(1), (Shown{Kind::Error, "Error", "An error occurred: " + error}));
    EXPECT_EQ(shown().at(2), (Shown{Kind::Snackbar, "", "Error: " + error}));
    EXPECT_NE(error.find("libcurl"), std::string::npos) << error;
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
    EXPECT_EQ(daskelUsername, "old-user");
}

TEST(ConfigurationWithoutLibcurl, TheCommandEndsInOrderInsteadOfEndingTheProgram) {
    test::TempSystemRoot root;
    // A file of the library's name that is no library comes first in the search.
    const std::string folder = root.root() + "/no-libcurl";
    fs::create_directories(folder);
    root.writeFile(folder + "/libcurl.so.4", "not a library");
    const std::string command = "LD_LIBRARY_PATH='" + folder + "' '" + fs::read_symlink("/proc/self/exe").string() +
                                "' --gtest_also_run_disabled_tests --gtest_filter='ConfigurationCommandTest."
                                "DISABLED_WithoutLibcurlTheRunEndsLikeAFailedConnectionTest' 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(BridgeCommandTest, AFailedWriteIsNeverAnnouncedAsAnUpdate) {
    root.writeFile(CONFIG, DAEMON_CONFIG);
    {
        test::FileSizeLimit limit(64);
        updateFile();
    }

    for (const auto& s : shown())
        EXPECT_EQ(s.text.find("Updated"), std::string::npos) << test::describe(s);
    ASSERT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().at(0).text.rfind("An error occurred: ", 0), 0u);
    EXPECT_EQ(shown().at(2).text, summaryFor(CONFIG));
    EXPECT_EQ(root.readFile(CONFIG), DAEMON_CONFIG);
}

TEST_F(CleanupTest, AFailedWriteOfEitherFileEndsTheCommandAndLeavesThatFileWhole) {
    const std::string configured = configuredWith("u", "p", "h", "1");
    // One bridge entry to take out, so that the logger file is written.
    std::string manyLoggers = "<log4net>\n  <logger name=\"CmnServ.HvStorage.HvTimelineLoader\">\n    <level "
                              "value=\"DEBUG\"/>\n  </logger>\n";
    for (int i = 0; i < 100; ++i)
        manyLoggers +=
            "  <logger name=\"CmnServ.Other" + std::to_string(i) + "\">\n    <level value=\"INFO\"/>\n  </logger>\n";
    manyLoggers += "</log4net>\n";
    struct Case {
        std::string name;
        rlim_t limit; // no file written may grow beyond it
        bool configChanged;
    } cases[] = {
        {"configuration", 64, false},
        // The cleaned configuration fits; the logger file does not.
        {"logger", 2048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(CONFIG, configured);
        root.writeFile(LOGGER, manyLoggers);
        feedback = ScriptedFeedback();
        {
            test::FileSizeLimit limit(c.limit);
            runCleanup();
        }
        const auto snackbars = feedback.texts(Kind::Snackbar);
        ASSERT_EQ(snackbars.size(), 2u);
        EXPECT_EQ(snackbars.back().rfind("An error occurred: ", 0), 0u) << snackbars.back();
        EXPECT_EQ(shown().size(), 2u);
        EXPECT_EQ(root.readFile(CONFIG) != configured, c.configChanged);
        EXPECT_EQ(root.readFile(LOGGER), manyLoggers);
    }
}

} // namespace
} // namespace hvdlk::bridge
