#pragma once

// What the Configuration and Cleanup command tests share (bridge_command_test.cpp and its Linux-only part in
// posix/): the files as the server leaves them, the machine, and the commands run against the stand-in.

#include "bridge/CleanupCommand.h"
#include "bridge/ConfigurationCommand.h"
#include "bridge/closeProgram.h"
#include "common/Text.h"
#include "discovery/FixedPaths.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::bridge {

namespace fs = std::filesystem;
using test::ScriptedFeedback;
using test::Shown;
using Kind = Shown::Kind;

inline const std::string HINT = " - Please check your username and password and permissions.";
inline const std::string CONFIG = VMS_DAEMON_CONFIG_PATH;
inline const std::string LOGGER = DAEMON_LOGGER_PATH;

// Has no Hv section and has FilepoolPreallocationOff at 0, so that an update has something to add
// and something to change. It is indented with spaces and ends its lines with LF, unlike the text
// of configuredWith().
inline const std::string DAEMON_CONFIG =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Config>\n"
    "  <CmnServ>\n"
    "    <ConfigItem name=\"Port\" type=\"Int\" value=\"9000\"/>\n"
    "  </CmnServ>\n"
    "  <CmnSys>\n"
    "    <Storage>\n"
    "      <ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"0\"/>\n"
    "    </Storage>\n"
    "  </CmnSys>\n"
    "</Config>\n";

// DAEMON_CONFIG as expected after an update: the Hv section is new, FilepoolPreallocationOff goes
// from 0 to 1, and two more Storage items follow it. The arguments are inserted as they stand, so
// a value with a character such as & must be passed in its XML-escaped form.
inline std::string configuredWith(const std::string& user, const std::string& password, const std::string& host,
                                  const std::string& port) {
    return "<?xml version=\"1.0\" ?>\r\n"
           "<Config>\r\n"
           "\t<CmnServ>\r\n"
           "\t\t<ConfigItem name=\"Port\" type=\"Int\" value=\"9000\"/>\r\n"
           "\t\t<Hv>\r\n"
           "\t\t\t<ConfigItem name=\"HvUsernames\" type=\"String\" value=\"" +
           user +
           "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvPasswords\" type=\"String\" value=\"" +
           password +
           "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvHosts\" type=\"String\" value=\"" +
           host +
           "\"/>\r\n"
           "\t\t\t<ConfigItem name=\"HvPorts\" type=\"String\" value=\"" +
           port +
           "\"/>\r\n"
           "\t\t</Hv>\r\n"
           "\t</CmnServ>\r\n"
           "\t<CmnSys>\r\n"
           "\t\t<Storage>\r\n"
           "\t\t\t<ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" value=\"1\"/>\r\n"
           "\t\t\t<ConfigItem name=\"DisableLowDiskSpaceDeletionOnSecondaryDataVolume\" type=\"Boolean\" "
           "value=\"1\"/>\r\n"
           "\t\t\t<ConfigItem name=\"PrimaryDbSizeApproximationFactor\" type=\"Float\" value=\"0.05\"/>\r\n"
           "\t\t</Storage>\r\n"
           "\t</CmnSys>\r\n"
           "</Config>\r\n";
}

class BridgeCommandTest : public ::testing::Test {
protected:
    // Declared first so that it is built before the other members and destroyed after them. On
    // POSIX this means HVDLK_SYSTEM_ROOT is set before machine is constructed.
    test::TempSystemRoot root;
    test::TestPlatform machine;
    ScriptedFeedback feedback;
    // These differ from the "bridge" and "Secret123" of answerPrompts(), so a test can tell old
    // credentials from new ones.
    std::string daskelUsername = "old-user";
    std::string daskelPassword = "old-password";

    CommandContext context(const std::string& ip = "127.0.0.1", const std::string& port = "443",
                           const std::string& user = test::STANDIN_ADMIN,
                           const std::string& password = test::STANDIN_ADMIN_PASSWORD) {
        return CommandContext{feedback, machine.platform, SiteInfo{ip, port, user, password}};
    }

    // Runs buttonAction and showUpdateResult as the command does after creating the user.
    void updateFile(const std::string& ip = "10.0.0.5", const std::string& port = "8443") {
        // The flags start at 0 and the list empty for each call, and both go from buttonAction on
        // to showUpdateResult, so the message shown concerns this run alone.
        CommandContext ctx = context(ip, port);
        int errorflags = 0;
        std::vector<std::string> filepaths;
        buttonAction(ctx, "bridge", "Secret123", errorflags, filepaths);
        showUpdateResult(feedback, filepaths, errorflags);
    }

    // Returned by value, so what a test holds does not change when a later command shows more.
    std::vector<Shown> shown() const { return feedback.shown(); }
};

// The text for exactly one file; the path stands in single quotes on a line of its own.
inline std::string summaryFor(const std::string& path) {
    return "Error summary:\nAn error occurred while updating the file\n'" + path +
           "'.\nPlease check the file and try again.";
}

// ---- the whole command against the recording server's stand-in ----

class ConfigurationCommandTest : public BridgeCommandTest {
protected:
    // Built after the base fixture's members and destroyed before them, so root outlives the
    // server.
    test::StandinFixture server;

    void run(const std::string& ip = "127.0.0.1", std::optional<std::string> port = std::nullopt,
             const std::string& password = test::STANDIN_ADMIN_PASSWORD) {
        CommandContext ctx = context(ip, port.value_or(server.port()), test::STANDIN_ADMIN, password);
        updateAll(ctx, BridgeUser{daskelUsername, daskelPassword});
    }
    // Answers in the order of the prompts: role, user, password and the password again. Call it
    // before run(), which does the asking.
    void answerPrompts(const std::string& role = "BridgeRole", const std::string& user = "bridge") {
        feedback.answerText(role).answerText(user).answerText("Secret123").answerText("Secret123");
    }
    std::size_t requestCount() const { return server.server->requests().size(); }
};

// One logger that the cleanup is expected to remove and one that it must leave alone.
inline const std::string LOGGER_FILE = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<log4net>\n"
                                       "  <logger name=\"CmnServ.HvStorage.HvTimelineLoader\">\n"
                                       "    <level value=\"DEBUG\"/>\n"
                                       "  </logger>\n"
                                       "  <logger name=\"CmnServ.Other\">\n"
                                       "    <level value=\"INFO\"/>\n"
                                       "  </logger>\n"
                                       "</log4net>\n";
// LOGGER_FILE without its HvTimelineLoader logger and that logger's level. The rest keeps its
// values but is laid out anew, with tabs, CR LF and a declaration without encoding.
inline const std::string LOGGER_CLEANED = "<?xml version=\"1.0\" ?>\r\n"
                                          "<log4net>\r\n"
                                          "\t<logger name=\"CmnServ.Other\">\r\n"
                                          "\t\t<level value=\"INFO\"/>\r\n"
                                          "\t</logger>\r\n"
                                          "</log4net>\r\n";

class CleanupTest : public BridgeCommandTest {
protected:
    void runCleanup() {
        CommandContext ctx = context();
        cleanup(ctx);
    }
    // Brings the file to the state that a cleanup starts from. DAEMON_CONFIG has to be written
    // first, because updateFile() changes a file that is already there.
    void configure() {
        root.writeFile(CONFIG, DAEMON_CONFIG);
        updateFile();
        // Drops the messages of the update, so that shown() afterwards holds those of the cleanup
        // alone.
        feedback = ScriptedFeedback();
    }
};

} // namespace hvdlk::bridge
