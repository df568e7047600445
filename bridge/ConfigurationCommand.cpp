#include "bridge/ConfigurationCommand.h"

#include "bridge/ConfigDocument.h"
#include "bridge/closeProgram.h"
#include "common/Address.h"
#include "common/OperationError.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "server/ConnectionUtil.h"

#include <stdexcept>
#include <utility>

namespace hvdlk::bridge {

namespace {

constexpr auto ADMIN_PANEL_POLL = std::chrono::milliseconds(100);

// Shows a failure of a server step: the dialog first, then the snackbar once it is closed; one message, coded by
// what failed.
void reportServerFailure(Feedback& feedback, const std::exception& error) {
    feedback.showErrorThenSnackbar(codeOf(error, Msg::Failed), std::string("An error occurred: ") + error.what(),
                                   std::string("Error: ") + error.what());
}

// Ends the admin panel when the user agrees; false, with the outcome recorded, when it stays.
bool closeAdminPanel(CommandContext& ctx, int& errorflags, std::vector<std::string>& filepaths) {
    Processes& processes = ctx.platform.processes;
    // Held while the question is open, which may be for minutes: a panel closed meanwhile leaves nothing to end,
    // not even a program that has since been given its number.
    const std::unique_ptr<HeldProcess> panel = closeProgram::isProgramRunning(processes, ADMIN_PANEL_PROGRAM);
    if (!panel)
        return true;
    if (!ctx.feedback.confirmAction(Question::CloseAdminPanel, "Close VmsAdminPanel.exe",
                                    "VmsAdminPanel.exe is currently running. Do you "
                                    "want to close it to apply the changes?")) {
        ctx.feedback.showFailure(Msg::AdminPanelOpen, "Operation cancelled by user.");
        ++errorflags;
        filepaths.push_back(VMS_DAEMON_CONFIG_PATH);
        return false;
    }
    try {
        closeProgram::terminateProgram(ctx.platform.system, *panel);
    } catch (const PlatformError&) {
        // Refused (no rights, say): the wait below then reports the panel that stays open.
    }
    // Tenths summed as the panel has always been waited for: about ten seconds, 101 checks at most.
    for (double waited = 0; waited < 10; waited += 0.1) {
        if (!closeProgram::isProgramRunning(processes, ADMIN_PANEL_PROGRAM))
            return true;
        ctx.platform.system.sleep(ADMIN_PANEL_POLL);
    }
    ctx.feedback.showError(Msg::AdminPanelOpen, "Timeout waiting for VmsAdminPanel.exe to close.");
    ++errorflags;
    filepaths.push_back(VMS_DAEMON_CONFIG_PATH);
    return false;
}

// The bridge settings of the daemon configuration, when it is found and can be read.
std::optional<BridgeSettings> storedBridge(CommandContext& ctx) {
    try {
        const std::optional<std::string> path = findDaemonConfiguration(ctx.feedback, ctx.platform.files);
        if (!path)
            return std::nullopt;
        return bridgeSettingsIn(readConfigDocument(ctx.platform.files, *path));
    } catch (const std::exception&) {
        // Unreadable: the command goes on as it would on a machine never configured, and tells the failure then.
        return std::nullopt;
    }
}

// Whether the user signs in to the recorder with the password: the connection test with those credentials, under
// the same certificate checks.
bool signsIn(CommandContext& ctx, const std::string& user, const std::string& password) {
    try {
        Feedback::WaitCursor wait(ctx.feedback);
        HttpsSession session(ctx.session->cancel);
        ConnectionUtil::testConnection(session, ctx.site.ip, ctx.site.port,
                                       ConnectionUtil::ResourceHeaders(user, password));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

enum class Convergence { Converged, GoOn, Failed };

// For a convergent run: Converged, with the outcome filled, when it is proven that Daskel already connects to this
// recorder as a bridge user who signs in with the password Daskel holds, that password is the one given (when one
// was) and no other user was asked for. The administrator is tested first, as a run that goes on would: a refused
// administrator fails the run (Failed, told) rather than passing for done. Otherwise GoOn, with the user the
// configuration held before noted.
Convergence alreadyConnected(CommandContext& ctx) {
    const std::optional<BridgeSettings> stored = storedBridge(ctx);
    if (!stored || stored->userName.empty())
        return Convergence::GoOn;
    BridgeAccount& account = ctx.outcome->bridgeAccount.emplace();
    account.previousUser = stored->userName;
    const std::optional<std::string> asked = ctx.feedback.givenAnswer(Question::BridgeUser);
    if (!stored->connect(ctx.site.ip, ctx.site.port) || (asked && *asked != stored->userName))
        return Convergence::GoOn;
    try {
        HttpsSession session(ctx.session->cancel);
        if (!testConnection(ctx, session, ConnectionUtil::ResourceHeaders(ctx.site.username, ctx.site.password)))
            return Convergence::Failed;
    } catch (const std::exception& error) {
        reportServerFailure(ctx.feedback, error);
        return Convergence::Failed;
    }
    // A new password given is a rotation, never "already configured", whatever the recorder would say.
    if (ctx.feedback.givenSecretMatches(Question::BridgePassword, stored->password) == false) {
        ctx.feedback.showSnackbar(Msg::BridgePasswordChanged,
                                  "The bridge password given is not the one Daskel holds for " + stored->userName +
                                      ": the recorder's users cannot be given a new password here, so a new role and "
                                      "user are made; to keep their names, remove them on the recorder first.");
        return Convergence::GoOn;
    }
    if (!signsIn(ctx, stored->userName, stored->password)) {
        ctx.feedback.showSnackbar(Msg::BridgeUserRefused,
                                  "Daskel's bridge user " + stored->userName +
                                      " does not sign in to the recorder with the password Daskel holds, so a new role "
                                      "and user are made.");
        return Convergence::GoOn;
    }
    account.user = stored->userName;
    ctx.feedback.showSnackbar(Msg::AlreadyConfigured, "Daskel is already connected to the recorder at " + ctx.site.ip +
                                                          " port " + ctx.site.port + " as " + stored->userName +
                                                          "; nothing was changed.");
    ctx.outcome->completed = true;
    return Convergence::Converged;
}

} // namespace

void updateAll(CommandContext& ctx, BridgeUser user) {
    int errorflags = 0;
    std::vector<std::string> filepaths;
    Feedback& feedback = ctx.feedback;

    if (const auto refusal = siteRefusal(ctx.site.ip, ctx.site.port, false)) {
        feedback.showFailure(refusal->code, refusal->text);
        return;
    }
    if (ctx.convergent && alreadyConnected(ctx) != Convergence::GoOn)
        return;
    if (!feedback.confirmAction(Question::AddBridgeUser, "Add Daskel User Confirmation",
                                "This will add a new user to Halvorn for the Playback Bridge to use. Please use a "
                                "unique rolename and username. Do you want to proceed?")) {
        feedback.showSnackbar(Msg::Cancelled, "Operation cancelled by user.");
        return;
    }

    bool added = false;
    try {
        // One connection carries every request of the command. Making it can fail too (libcurl missing, say),
        // and is then told like a failed connection test.
        HttpsSession session(ctx.session->cancel);
        added = addUser(ctx, session, user);
    } catch (const std::exception& error) {
        reportServerFailure(feedback, error);
        return;
    }
    if (!added)
        return;
    buttonAction(ctx, user.username, user.password, errorflags, filepaths);
    // A dry run claims no change: it says what would be.
    if (ctx.dryRun() && errorflags == 0) {
        feedback.showSuccess(Msg::ConfigurationWouldBeUpdated,
                             "Daskel's configuration would be updated; nothing was changed.");
        ctx.outcome->completed = true;
        return;
    }
    ctx.outcome->completed = showUpdateResult(feedback, filepaths, errorflags);
}

void configure(CommandContext& ctx) {
    updateAll(ctx, BridgeUser{ctx.session->bridgeUser, ctx.session->bridgePassword});
}

bool testConnection(CommandContext& ctx, HttpsSession& session, const Headers& headers) {
    try {
        Feedback::WaitCursor wait(ctx.feedback);
        ConnectionUtil::testConnection(session, ctx.site.ip, ctx.site.port, headers);
    } catch (const std::exception& error) {
        reportServerFailure(ctx.feedback, error);
        return false;
    }
    return true;
}

std::optional<AddUserInputs> getaddUserInputs(Feedback& feedback) {
    auto roleName = feedback.promptUserForInput(Question::Role, "Add Role", ROLE_PROMPT, 1);
    if (!roleName)
        return std::nullopt;
    auto newUsername = feedback.promptUserForInput(Question::BridgeUser, "Add User", USER_PROMPT, 1);
    if (!newUsername)
        return std::nullopt;
    auto newPassword = feedback.promptUserForInput(Question::BridgePassword, "Add User", PASSWORD_PROMPT, 8, true);
    if (!newPassword)
        return std::nullopt;
    for (;;) {
        auto repeated =
            feedback.promptUserForInput(Question::RepeatedBridgePassword, "Add User", REPEAT_PASSWORD_PROMPT, 8, true);
        if (!repeated)
            return std::nullopt;
        if (*repeated == *newPassword)
            break;
        feedback.showError(Msg::PasswordsDiffer, "Passwords do not match.");
    }
    return AddUserInputs{*roleName, *newUsername, *newPassword};
}

std::pair<ServerResponse, std::string> addRoleToHVS(CommandContext& ctx, HttpsSession& session, const Headers& headers,
                                                    const std::string& roleName) {
    auto created = ConnectionUtil::createAddRoleRequest(session, ctx.site.ip, ctx.site.port, headers, roleName);
    ctx.feedback.showSnackbar(Msg::RoleCreated, "Role Created");
    return created;
}

// The status of the last answer (the user linked to its role).
int createUser(CommandContext& ctx, HttpsSession& session, const Headers& headers, const std::string& roleID,
               const std::string& newUsername, const std::string& newPassword, bool bypassLDAP) {
    return ConnectionUtil::createAddUserRequest(session, ctx.site.ip, ctx.site.port, headers, newUsername, newPassword,
                                                bypassLDAP, roleID)
        .statusCode;
}

bool addUser(CommandContext& ctx, HttpsSession& session, BridgeUser user) {
    const Headers headers = ConnectionUtil::ResourceHeaders(ctx.site.username, ctx.site.password);
    if (!testConnection(ctx, session, headers))
        return false;
    ctx.feedback.showSnackbar(Msg::Connected, "Connection Successful");

    std::optional<AddUserInputs> inputs = getaddUserInputs(ctx.feedback);
    if (!inputs) {
        ctx.feedback.showSnackbar(Msg::Cancelled, "Add New User Operation Aborted ");
        return false;
    }
    // What the run asks the recorder for; a dry run's outcome lists them too, as what it would ask for.
    const RecorderRequest roleRequest{"POST", "role " + inputs->roleName + " with its privileges"};
    const RecorderRequest userRequest{"POST", "user " + inputs->newUsername + " in role " + inputs->roleName};
    if (ctx.changeRecorder) {
        bool roleCreated = false;
        try {
            std::string roleID;
            ctx.sendRecorded(roleRequest, [&] {
                const auto role = addRoleToHVS(ctx, session, headers, inputs->roleName);
                roleID = role.second;
                return role.first.statusCode;
            });
            roleCreated = true;
            ctx.sendRecorded(userRequest, [&] {
                return createUser(ctx, session, headers, roleID, inputs->newUsername, inputs->newPassword, true);
            });
        } catch (const std::exception& error) {
            if (!roleCreated) {
                reportServerFailure(ctx.feedback, error);
                return false;
            }
            // The role stays on the recorder, and a second run with its name would fail on it: say so. A user
            // that exists cannot be given a new password here (the recorder only creates users): say what to do.
            std::string text = error.what();
            if (dynamic_cast<const ConnectionUtil::EntryExistsError*>(&error))
                text += " The user " + inputs->newUsername +
                        " is already on the recorder: choose another user name, or remove that user on the recorder "
                        "first (its password cannot be changed here).";
            const OperationError told(codeOf(error, Msg::Failed),
                                      text + " The role " + inputs->roleName +
                                          " was created on the recorder and is left there: remove it on the "
                                          "recorder, or choose another role name.");
            reportServerFailure(ctx.feedback, told);
            return false;
        }
    } else {
        ctx.wouldSend(roleRequest);
        ctx.wouldSend(userRequest);
    }
    user.username = inputs->newUsername;
    user.password = inputs->newPassword;
    BridgeAccount& account =
        ctx.outcome->bridgeAccount ? *ctx.outcome->bridgeAccount : ctx.outcome->bridgeAccount.emplace();
    account.role = inputs->roleName;
    account.user = inputs->newUsername;
    account.created = true;
    if (ctx.changeRecorder)
        ctx.feedback.showSuccess(Msg::UserCreated, "User added successfully");
    return true;
}

void buttonAction(CommandContext& ctx, const std::string& daskelUsername, const std::string& daskelPassword,
                  int& errorflags, std::vector<std::string>& filepaths) {
    Feedback& feedback = ctx.feedback;
    FileSystem& files = ctx.platform.files;

    try {
        if (!closeAdminPanel(ctx, errorflags, filepaths))
            return;
    } catch (const std::exception& error) {
        // The processes could not be listed or held: told like any other failure of the update.
        feedback.showFailure(codeOf(error, Msg::Failed), "An error occurred: " + text::withBackslashes(error.what()));
        ++errorflags;
        filepaths.push_back(VMS_DAEMON_CONFIG_PATH);
        return;
    }

    // The file found is tried first; each file that turns out missing is named when asking for another folder.
    std::optional<std::string> found = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME);
    std::string lastTried = VMS_DAEMON_CONFIG_PATH;
    while (const std::optional<std::string> candidate = feedback.foundOrChosen(
               Question::DaskelFolder, std::exchange(found, std::nullopt), lastTried, VMS_DAEMON_CONFIG_NAME)) {
        lastTried = *candidate;
        const std::string path = text::withBackslashes(*candidate);
        auto fail = [&](Msg id, const std::string& message) {
            feedback.showFailure(id, message);
            ++errorflags;
            filepaths.push_back(path);
        };
        try {
            addBridgeSettingsToFile(files, *candidate, daskelUsername, daskelPassword, ctx.site.ip, ctx.site.port);
            // Told only once the file really holds the settings; a dry run changed nothing to tell of, and a file
            // that already held them was left as it was.
            if (!ctx.dryRun() && ctx.outcome->fileChange(path))
                feedback.showSnackbar(Msg::FileUpdated, "Updated " + path);
            filepaths.push_back(path);
            return;
        } catch (const MissingFileError&) {
            feedback.showSnackbar(Msg::FileNotFound, "VmsDaemonConfig.cfg file not found!");
        } catch (const IncompleteDocumentError&) {
            fail(Msg::ConfigurationIncomplete,
                 "An error occurred: " + path + " is missing a required element try a clean reinstall.");
            return;
        } catch (const std::exception& error) {
            fail(codeOf(error, Msg::Failed), "An error occurred: " + text::withBackslashes(error.what()));
            return;
        }
    }
    feedback.showSnackbar(Msg::FileNotFound, "VmsDaemonConfig.cfg file not found!");
    feedback.showFileNotFoundError(VMS_DAEMON_CONFIG_NAME);
    ++errorflags;
    filepaths.push_back(text::withBackslashes(lastTried));
}

bool showUpdateResult(Feedback& feedback, const std::vector<std::string>& filepaths, int errorflags) {
    if (errorflags == 0) {
        feedback.showSuccess(Msg::ConfigurationUpdated, "Updating Successful", "Success");
        return true;
    }
    feedback.showError(Msg::ConfigurationNotUpdated, "Error summary:\nAn error occurred while updating the file\n'" +
                                                         (filepaths.empty() ? std::string() : filepaths.front()) +
                                                         "'.\nPlease check the file and try again.");
    return false;
}

} // namespace hvdlk::bridge
