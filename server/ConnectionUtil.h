#pragma once

// Requests to the Halvorn recording server's REST API: the header sets, the status rule, navigation through
// link tables and Location fields, the maintenance endpoints, and the provisioning of the bridge's role and
// user. Plain functions without state. Each request goes through an `HttpsSession` the caller keeps for all
// requests of a command, so that they share one connection; only the forced collection, a command of one request
// that may be cancelled, opens its own.
//
// Every failure is an OperationError: a status outside 200..299 ("Status code: {code}: {meaning}"), an
// answer that cannot be read, or the HTTPS client's own description of a transport failure.

#include "common/CancelToken.h"
#include "common/OperationError.h"
#include "server/HttpsSession.h"
#include "server/ServerResponse.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace hvdlk::ConnectionUtil {

// A status outside 200..299, told apart from a recorder that was not reached: a refused sign-in (401, 403) says
// something of the credentials, a failed connection nothing.
class StatusError : public OperationError {
public:
    StatusError(int statusCode, const std::string& message)
        : OperationError(statusCode == 401   ? Msg::Unauthorized
                         : statusCode == 403 ? Msg::Forbidden
                                             : Msg::ServerError,
                         message),
          statusCode_(statusCode) {}
    int statusCode() const noexcept { return statusCode_; }
    int httpStatus() const noexcept override { return statusCode_; }
    // The recorder refused the credentials (or their rights).
    bool refusedSignIn() const noexcept { return statusCode_ == 401 || statusCode_ == 403; }

private:
    int statusCode_;
};

// The recorder already holds a role or user of the name asked for (the create rule's 403).
class EntryExistsError : public OperationError {
public:
    EntryExistsError(Msg code, const std::string& message) : OperationError(code, message) {}
};

// Base64 (RFC 4648: standard alphabet, padded, no line breaks) of the given bytes.
std::string base64(std::string_view bytes);

// The three header sets, each made from the credentials. The credentials are the Base64 of the UTF-8 bytes of user name
// and password; an empty one gives an empty value that is still sent.
Headers AuthHeaders(const std::string& username, const std::string& password);
Headers ResourceHeaders(const std::string& username, const std::string& password);
Headers TextHeaders(const std::string& username, const std::string& password);

// "https://{ip}:{port}" with both texts as typed; an IPv6 address is put inside square brackets.
std::string baseUrl(const std::string& ip, const std::string& port);

// Single requests; each applies the status rule to its answer.
ServerResponse sendGetRequest(HttpsSession& session, const std::string& url, const Headers& headers);
ServerResponse sendPostRequest(HttpsSession& session, const std::string& url, const Headers& headers,
                               const std::string& data);
// The maintenance removals are server jobs that answer only once done: `stall` says whether a silent server is
// waited for.
ServerResponse sendDeleteRequest(HttpsSession& session, const std::string& url, const Headers& headers,
                                 HttpsSession::Stall stall = HttpsSession::Stall::Wait);

// The status rule: passes 200..299, fails with StatusError "Status code: {code}: {meaning}" otherwise.
void checkStatusCode(const ServerResponse& response);
std::string getStatusCodeMeaning(int statusCode);
// The create rule: true for 201; fails with EntryExistsError "{entryName} already exists in the system" for 403; false
// (no verdict) for anything else.
// `code` says which entry it is: Msg::RoleExists or Msg::UserExists.
bool checkIfEntryExists(const ServerResponse& response, const std::string& entryName, Msg code);

// GET "/system".
ServerResponse testConnection(HttpsSession& session, const std::string& ip, const std::string& port,
                              const Headers& headers);

// The base URL followed by the path of relation `rel` in the answer's `_links`, or by its Location value.
// Both must be paths on the same server (starting with "/" but not "//"); anything else fails.
std::string getUrlFromLink(const std::string& ip, const std::string& port, const ServerResponse& response,
                           const std::string& rel);
std::string getLocationFromResponse(const std::string& ip, const std::string& port, const ServerResponse& response);

// Maintenance. These are jobs that may keep the server busy for long: they are never given up for silence
// (the connect time-out still holds), the forced collection only when `cancel` is cancelled. The forced
// collection's answer body (the drive) is returned as it came.
ServerResponse forceGarbageCollection(const std::string& ip, const std::string& port, const Headers& headers,
                                      int volumePercentage = 5, bool unlockBookmarks = true,
                                      CancelToken cancel = CancelToken());
ServerResponse removeRecordingRuleResponses(HttpsSession& session, const std::string& ip, const std::string& port,
                                            const Headers& headers);
ServerResponse removeRecorderAssignments(HttpsSession& session, const std::string& ip, const std::string& port,
                                         const Headers& headers);

// Provisioning of the bridge's role and user.
inline constexpr std::array<const char*, 3> BRIDGE_PERMISSIONS = {"/surveil/video", "/surveil/video/details",
                                                                  "/invest/clips"};
// The answer of the last privilege request and the role id.
using RoleResult = std::pair<ServerResponse, std::string>;

RoleResult createAddRoleRequest(HttpsSession& session, const std::string& ip, const std::string& port,
                                const Headers& headers, const std::string& roleName);
// `response` is the create-role answer.
RoleResult addPrivilegesToRole(HttpsSession& session, const std::string& ip, const std::string& port,
                               const ServerResponse& response, const Headers& headers);
// Returns the create-user answer.
ServerResponse createAddUserRequest(HttpsSession& session, const std::string& ip, const std::string& port,
                                    const Headers& headers, const std::string& userName,
                                    const std::string& userPassword, bool bypassLdap, const std::string& roleId);
// `response` is the create-user answer. Returns the link answer, after the status rule.
ServerResponse linkUserToRole(HttpsSession& session, const std::string& ip, const std::string& port,
                              const Headers& headers, const ServerResponse& response, const std::string& roleId);

// The `id` of a role resource in text form: a whole JSON number as its decimal digits, a JSON string as it
// is. Fails when there is no id or it is of another kind.
std::string roleIdOf(const ServerResponse& roleResource);

} // namespace hvdlk::ConnectionUtil
