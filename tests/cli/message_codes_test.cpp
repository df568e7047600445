// The code scripts bind to, for the messages the commands really show: the server's and the connection's
// failures inside the commands' own wordings, and the fallbacks by kind.

#include "cli/MessageCodes.h"
#include "common/Feedback.h"

#include <gtest/gtest.h>

namespace hvdlk::cli {
namespace {

TEST(MessageCodes, EachKindOfMessageHasItsCode) {
    const struct {
        const char* kind;
        const char* title;
        const char* text;
        const char* code;
    } cases[] = {
        {"error", "Error", "An error occurred: Rolename BridgeRole already exists in the system", "ROLE_EXISTS"},
        {"info", "", "Error: username taken already exists in the system", "USER_EXISTS"},
        {"error", "Error",
         "An error occurred: The recorder's certificate is not trusted: neither it nor the authority that issued it "
         "is among those this computer trusts.",
         "CERTIFICATE_UNTRUSTED"},
        {"error", "Error",
         "An error occurred: Status code: 403: Forbidden - Please check your username and password "
         "and permissions.",
         "FORBIDDEN"},
        {"error", "Error", "An error occurred: Status code: 500: Internal Server Error", "SERVER_ERROR"},
        {"error", "Error", "The IP address is invalid or malformed:1.2.3.4..", "INVALID_ADDRESS"},
        {"info", "", "Updated C:\\Program Files\\Morvane\\Morvane Daskel Server\\VmsDaemonConfig.cfg", "FILE_UPDATED"},
        {"info", "", "VmsDaemonConfig.cfg file not found!", "FILE_NOT_FOUND"},
        {"error", "Error", "Kelvra Hv program file not found. Please check the installation.",
         "RECORDER_NOT_INSTALLED"},
        {"error", "Error", "An error occurred while updating memory usage: nssm.exe not found at C:\\x\\nssm.exe",
         "NSSM_FAILED"},
        {"info", "", "The maximum memory is already 1.50GB for Halvorn Storage; the service was not restarted.",
         "MEMORY_LIMIT_ALREADY_SET"},
        {"info", "",
         "The maximum memory was already 1.50GB for Halvorn Storage, but the service had not started with it since it "
         "was set; the service was restarted.",
         "MEMORY_LIMIT_RESTARTED"},
        {"error", "Error",
         "An error occurred: username bridge already exists in the system The user bridge is already on the "
         "recorder: choose another user name, or remove that user on the recorder first (its password cannot be "
         "changed here). The role R was created on the recorder and is left there: remove it on the recorder, or "
         "choose another role name.",
         "USER_EXISTS"},
        {"info", "",
         "The bridge password given is not the one Daskel holds for bridge: the recorder's users cannot be given a new "
         "password here, so a new role and user are made; to keep their names, remove them on the recorder first.",
         "BRIDGE_PASSWORD_CHANGED"},
        {"info", "",
         "Daskel's bridge user bridge does not sign in to the recorder with the password Daskel holds, so a new role "
         "and user are made.",
         "BRIDGE_USER_REFUSED"},
        {"info", "", "Daskel is already connected to the recorder at 10.0.0.5 port 443 as bridge; nothing was changed.",
         "ALREADY_CONFIGURED"},
        {"info", Feedback::WAITING_TITLE, "The recorder is removing all assigned devices from the local recorder.",
         "WAITING"},
        {"info", "", "Operation cancelled by user.", "CANCELLED"},
        {"success", "Success", "Updating Successful", "CONFIGURATION_UPDATED"},
        {"info", "", "Something no rule knows", "INFO"},
        {"success", "Success", "Something no rule knows", "SUCCEEDED"},
        {"error", "Error", "Something no rule knows", "FAILED"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageCode(c.kind, c.title, c.text), c.code) << c.text;
}

} // namespace
} // namespace hvdlk::cli
