/*
 * Derives a message's code from its wording. Two fixed tests come first, then the ordered table,
 * then a general code by kind, so a message always gets exactly one code. The codes hang on the
 * words: a text reworded without its rule falls through to a later rule or to the general code.
 */
#include "cli/MessageCodes.h"

#include "common/Feedback.h"
#include "common/Text.h"

namespace hvdlk::cli {

namespace {

// Parts may overlap, and then the narrower one must stand higher in the table: "Status code: 401"
// before "Status code: ", and "program file not found" before "not found".
struct Rule {
    const char* part; // a part of the text that tells the kind of message
    const char* code;
};

// In order: the first rule whose part the text holds gives the code. The server's and the connection's
// failures come inside the commands' own wordings ("An error occurred: ..."), so they are looked for first.
constexpr Rule RULES[] = {
    {"is already connected to the recorder", "ALREADY_CONFIGURED"},
    {"The bridge password given is not the one Daskel holds", "BRIDGE_PASSWORD_CHANGED"},
    {"does not sign in to the recorder with the password Daskel holds", "BRIDGE_USER_REFUSED"},
    {"Rolename ", "ROLE_EXISTS"},
    {"already exists in the system", "USER_EXISTS"},
    {"certificate is not trusted", "CERTIFICATE_UNTRUSTED"},
    {"certificate has expired", "CERTIFICATE_EXPIRED"},
    {"certificate is not valid yet", "CERTIFICATE_NOT_YET_VALID"},
    {"certificate was not issued for", "CERTIFICATE_NAME_MISMATCH"},
    {"certificate has been revoked", "CERTIFICATE_REVOKED"},
    {"Status code: 401", "UNAUTHORIZED"},
    {"Status code: 403", "FORBIDDEN"},
    {"Status code: ", "SERVER_ERROR"},
    {"Could not resolve host", "HOST_NOT_FOUND"},
    {"Couldn't resolve host", "HOST_NOT_FOUND"},
    {"Couldn't connect", "CONNECTION_FAILED"},
    {"Could not connect", "CONNECTION_FAILED"},
    {"Timeout was reached", "TIMEOUT"},
    {"The connection closed before the server answered", "CONNECTION_CLOSED"},
    {"The IP address is invalid or malformed", "INVALID_ADDRESS"},
    {"Invalid port number", "INVALID_PORT"},
    {"No answer without a terminal", "CONFIRMATION_NEEDED"},
    {"Operation cancelled by user", "CANCELLED"},
    {"Operation Aborted", "CANCELLED"},
    {"Operation aborted", "CANCELLED"},
    {"Stopped waiting for the recorder", "STOPPED_WAITING"},
    {"Passwords do not match", "PASSWORDS_DIFFER"},
    {"characters long", "TOO_SHORT"},
    {"Timeout waiting for VmsAdminPanel.exe", "ADMIN_PANEL_OPEN"},
    {"Connection Successful", "CONNECTED"},
    {"Role Created", "ROLE_CREATED"},
    {"User added successfully", "USER_CREATED"},
    {"Updating Successful", "CONFIGURATION_UPDATED"},
    {"Error summary", "CONFIGURATION_NOT_UPDATED"},
    {"Cleaning up", "CLEANING_UP"},
    {"Cleanup complete", "CLEANUP_COMPLETE"},
    {"Storage target size updated", "TARGET_SIZES_UPDATED"},
    {"Garbage collection completed", "GARBAGE_COLLECTION_COMPLETED"},
    {"Garbage collection failed", "GARBAGE_COLLECTION_FAILED"},
    {"Assigned devices removed", "ASSIGNMENTS_REMOVED"},
    {"recorder assignments", "ASSIGNMENTS_NOT_REMOVED"},
    {"only be performed on a Hv ProServer", "NOT_PROSERVER"},
    {"Successfully updated maximum memory", "MEMORY_LIMIT_SET"},
    {"had not started with it", "MEMORY_LIMIT_RESTARTED"},
    {"The maximum memory is already", "MEMORY_LIMIT_ALREADY_SET"},
    {"program file not found", "RECORDER_NOT_INSTALLED"},
    {"nssm.exe", "NSSM_FAILED"},
    {"AppParameters", "START_PARAMETERS_UNUSABLE"},
    {"There was an error setting the parameters", "SERVICE_NOT_READY"},
    {"There was an error restarting", "SERVICE_NOT_READY"},
    {"not found", "FILE_NOT_FOUND"},
    {"is missing a required element", "CONFIGURATION_INCOMPLETE"},
    {"An unexpected error occurred", "UNEXPECTED"},
};

} // namespace

// The kind counts only at the end: a matching rule gives its code whatever the kind is.
std::string messageCode(const std::string& kind, const std::string& title, const std::string& text) {
    // This is the only use of the title; the rules below search the text alone.
    if (title == Feedback::WAITING_TITLE)
        return "WAITING";
    // Matches only at the very start of the text. It comes before the table because a file name
    // could hold a rule's part: "Updated nssm.exe.config" would otherwise give NSSM_FAILED.
    if (text.rfind("Updated ", 0) == 0)
        return "FILE_UPDATED";
    // For "An error occurred: Status code: 503" the rules for 401 and 403 do not match, and the
    // general status rule gives SERVER_ERROR.
    for (const Rule& rule : RULES)
        if (text::contains(text, rule.part))
            return rule.code;
    // A kind that is neither "error" nor "success", even an unknown one, ends as INFO.
    return kind == "error" ? "FAILED" : kind == "success" ? "SUCCEEDED" : "INFO";
}

} // namespace hvdlk::cli
