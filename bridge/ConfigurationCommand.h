#pragma once

// The Configuration command: checks the address and port, creates the bridge role and user on the
// recorder, then writes them into Daskel's daemon configuration and shows how that went.

#include "common/CommandContext.h"
#include "server/HttpsSession.h"
#include "server/ServerResponse.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::bridge {

// The bridge user the command made; the window keeps it for as long as it lives.
struct BridgeUser {
    std::string& username;
    std::string& password;
};

// The whole command, started from the menu item "Configuration".
void updateAll(CommandContext& ctx, BridgeUser user);
// updateAll with the session's bridge user.
void configure(CommandContext& ctx);

// Connection test, prompts and provisioning; true when the user exists and `user` holds it.
bool addUser(CommandContext& ctx, HttpsSession& session, BridgeUser user);

// GET "/system" under the wait cursor; false, after telling why, when it fails.
bool testConnection(CommandContext& ctx, HttpsSession& session, const Headers& headers);

// The texts of the four prompts.
inline constexpr const char* ROLE_PROMPT = "Enter new unique role name:";
inline constexpr const char* USER_PROMPT = "Enter new unique username:";
inline constexpr const char* PASSWORD_PROMPT = "Enter new password:";
inline constexpr const char* REPEAT_PASSWORD_PROMPT = "Re-enter new password:";

// The role and its three privileges on the recorder; shows "Role Created". The last privilege answer and the
// role's id. Fails as the requests do.
std::pair<ServerResponse, std::string> addRoleToHVS(CommandContext& ctx, HttpsSession& session, const Headers& headers,
                                                    const std::string& roleName);
// The user on the recorder, linked to the role roleID: the last answer's status. Fails as the requests do.
int createUser(CommandContext& ctx, HttpsSession& session, const Headers& headers, const std::string& roleID,
               const std::string& newUsername, const std::string& newPassword, bool bypassLDAP);

struct AddUserInputs {
    std::string roleName;
    std::string newUsername;
    std::string newPassword;
};
// The four prompts; nothing when any is cancelled.
std::optional<AddUserInputs> getaddUserInputs(Feedback& feedback);

// Writes the bridge settings into the daemon configuration (the name is the one the configuration file update
// has always had): closes a running admin panel on consent, finds the file (asking for its folder when needed),
// writes it, and records the outcome in errorflags and filepaths.
void buttonAction(CommandContext& ctx, const std::string& daskelUsername, const std::string& daskelPassword,
                  int& errorflags, std::vector<std::string>& filepaths);

// True when the update succeeded.
bool showUpdateResult(Feedback& feedback, const std::vector<std::string>& filepaths, int errorflags);

} // namespace hvdlk::bridge
