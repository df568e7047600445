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
