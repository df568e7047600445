#pragma once

// What the document tests on files share (bridge_document_test.cpp and its Linux-only part in posix/): the
// daemon configuration as the server leaves it, where it lies, and the machine's disks with its file system.

#include "MachinePlatform.h"
#include "tests/support/TempSystemRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace hvdlk::test {

inline const std::string CONFIG_PATH = "C:\\Program Files\\Morvane\\Daskel\\VmsDaemonConfig.cfg";

// Expected files are written here with LF; the tool writes CR LF.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline const std::string DAEMON_CONFIG =
    crlf("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<!-- Daskel daemon configuration -->\n"
         "<VmsDaemonConfig version=\"3\">\n"
         "\n"
         "  <CmnServ>\n"
         "    <ConfigItem name=\"ListenPort\" type=\"Integer\" value=\"7001\" />\n"
         "    <!-- playback bridge -->\n"
         "    <Hv>\n"
         "      <ConfigItem name=\"HvUsernames\" type=\"String\" value=\"old\"/>\n"
         "    </Hv>\n"
         "\n"
         "    <MediaServer>\n"
         "      <ConfigItem name=\"MaxClients\" type=\"Integer\" value=\"64\"/>\n"
         "    </MediaServer>\n"
         "  </CmnServ>\n"
         "  <CmnSys>\n"
         "    <Storage>\n"
         "      <ConfigItem name=\"FilepoolPreallocationOff\" type=\"Boolean\" "
         "value=\"0\"/>\n"
         "      <ConfigItem name=\"RetentionDays\" type=\"Integer\" value=\"30\"/>\n"
         "      <Path>D:\\Video</Path>\n"
         "    </Storage>\n"
         "  </CmnSys>\n"
         "</VmsDaemonConfig>\n");

class DocumentFiles : public ::testing::Test {
protected:
    TempSystemRoot root;
    MachineFileSystem files;
};

} // namespace hvdlk::test
