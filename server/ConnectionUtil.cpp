/*
 * Talks to the recorder's HTTPS interface: builds headers, URLs and JSON bodies, sends them
 * through an HttpsSession and turns refusals into exceptions. The URLs for roles, users and their
 * parts are not built in but followed: /system gives the link table, a creating POST answers with
 * a Location, and reading that resource gives the link for the next step. A role has to exist
 * before a user is added, because createAddUserRequest needs the role's id to link the two. The
 * functions keep no state between calls.
 */
#include "server/ConnectionUtil.h"

#include "common/OperationError.h"

#include <nlohmann/json.hpp>

namespace hvdlk::ConnectionUtil {

namespace {

using Method = HttpsSession::Method;
using nlohmann::json;
using nlohmann::ordered_json;

const char* const USER_AGENT = "Mozilla/5.0";
const char* const RESOURCE_TYPE = "application/vnd.kelvra.resource+json";
// Accept names the version the answers are wanted in, while bodies are sent under the type without
// one.
const char* const RESOURCE_ACCEPT = "application/vnd.kelvra.resource+json;version=5.11";

const char* const REL_ROLES = "/kelvra/rel/roles";
const char* const REL_PRIVILEGES = "/kelvra/rel/privileges";
const char* const REL_USERS = "/kelvra/rel/users";
const char* const REL_AUTH = "/kelvra/rel/auth";

// A body whose every member is a string, in the given order, with every string escaped by the writer.
std::string jsonObject(std::initializer_list<std::pair<const char*, std::string>> members) {
    ordered_json object = ordered_json::object();
    for (const auto& [name, value] : members) {
        object[name] = value;
    }
    try {
        return object.dump();
    } catch (const ordered_json::exception&) {
        // The writer refuses bytes that are not UTF-8; the texts are not named, one may be a password.
        throw OperationError("A name or password is not valid UTF-8 text");
    }
}

json parseAnswer(const ServerResponse& response) {
    try {
        return json::parse(response.body);
    } catch (const json::exception&) {
        throw OperationError("The server's answer is not valid JSON");
    }
}

// A path on the server the base URL names. Anything else (an absolute URL, "//host/...", or text that would
// run into the authority part such as "@host") could make the request go to some other host.
bool isServerRelative(const std::string& path) {
    // baseUrl ends with the port, so "@other" appended to it would turn the real host and port
    // into user information and leave "other" as the host; the leading slash ends the authority
    // part first.
    return !path.empty() && path[0] == '/' && path.rfind("//", 0) != 0;
}

// session.send returns a refusal as an ordinary answer; this adds the status check, so its callers
// go on only after a 2xx answer.
ServerResponse sendJudged(HttpsSession& session, Method method, const std::string& url, const Headers& headers,
                          const std::string& body = {}, HttpsSession::Stall stall = HttpsSession::Stall::Abort) {
    ServerResponse response = session.send(method, url, headers, body, stall);
    checkStatusCode(response);
    return response;
}

} // namespace

std::string base64(std::string_view bytes) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: char may be signed, and a byte such as 0xC3 would
        // otherwise fill the upper bits with ones and spoil its neighbours.
        const unsigned long group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += ALPHABET[(group >> 6) & 63];
        out += ALPHABET[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes left over are padded with "=", the missing bits being zero: "Man" gives
    // "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
    if (rest > 0) {
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Base64 lets a name or password with line breaks or letters beyond ASCII travel in a header
// field, where they could not stand as they are.
Headers AuthHeaders(const std::string& username, const std::string& password) {
    return {{"User-Agent", USER_AGENT}, {"X-Lumora-User", base64(username)}, {"X-Lumora-Password", base64(password)}};
}

Headers ResourceHeaders(const std::string& username, const std::string& password) {
    return {{"User-Agent", USER_AGENT},
            {"Accept", RESOURCE_ACCEPT},
            {"X-Lumora-User", base64(username)},
            {"X-Lumora-Password", base64(password)},
            {"Content-Type", RESOURCE_TYPE}};
}

Headers TextHeaders(const std::string& username, const std::string& password) {
    return {{"User-Agent", USER_AGENT},
            {"Accept", "text/plain"},
            {"X-Lumora-User", base64(username)},
            {"X-Lumora-Password", base64(password)}};
}

std::string baseUrl(const std::string& ip, const std::string& port) {
    const bool bareIpv6 = ip.find(':') != std::string::npos && ip.rfind('[', 0) != 0;
    return "https://" + (bareIpv6 ? "[" + ip + "]" : ip) + ":" + port;
}

ServerResponse sendGetRequest(HttpsSession& session, const std::string& url, const Headers& headers) {
    return sendJudged(session, Method::Get, url, headers);
}

ServerResponse sendPostRequest(HttpsSession& session, const std::string& url, const Headers& headers,
                               const std::string& data) {
    return sendJudged(session, Method::Post, url, headers, data);
}

ServerResponse sendDeleteRequest(HttpsSession& session, const std::string& url, const Headers& headers,
                                 HttpsSession::Stall stall) {
    return sendJudged(session, Method::Delete, url, headers, {}, stall);
}

void checkStatusCode(const ServerResponse& response) {
    // Redirects count as failures too: 302 throws a StatusError reading "Status code: 302:
    // Unknown".
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw StatusError(response.statusCode, "Status code: " + std::to_string(response.statusCode) + ": " +
                                                   getStatusCodeMeaning(response.statusCode));
    }
}

std::string getStatusCodeMeaning(int statusCode) {
    switch (statusCode) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// Reads the answer to a creating POST. 403 is taken to mean that the name is in use and throws
// with the caller's code; 201 gives true; another status gives false and is left to
// checkStatusCode. It has to run before checkStatusCode, which would throw a plain StatusError for
// the 403.
bool checkIfEntryExists(const ServerResponse& response, const std::string& entryName, Msg code) {
    if (response.statusCode == 201) {
        return true;
    }
    if (response.statusCode == 403) {
        throw EntryExistsError(code, entryName + " already exists in the system");
    }
    return false;
}

ServerResponse testConnection(HttpsSession& session, const std::string& ip, const std::string& port,
                              const Headers& headers) {
    return sendGetRequest(session, baseUrl(ip, port) + "/system", headers);
}

std::string getUrlFromLink(const std::string& ip, const std::string& port, const ServerResponse& response,
                           const std::string& rel) {
    const json answer = parseAnswer(response);
    // The contains checks come first because operator[] on a const json with a missing key is
    // undefined behaviour; the lookup in links below follows the same rule.
    if (!answer.is_object() || !answer.contains("_links") || !answer["_links"].is_object()) {
        throw OperationError("The server's answer has no link table");
    }
    const json& links = answer["_links"];
    if (!links.contains(rel) || !links[rel].is_string()) {
        throw OperationError("The server's answer has no link for " + rel);
    }
    const std::string path = links[rel].get<std::string>();
    if (!isServerRelative(path)) {
        throw OperationError("The server's link for " + rel + " is not a path on the same server: " + path);
    }
    return baseUrl(ip, port) + path;
}

// A creating POST names the new resource in this field. The path passes the same check as a link
// does, because the request that follows carries the caller's headers to the resulting URL.
std::string getLocationFromResponse(const std::string& ip, const std::string& port, const ServerResponse& response) {
    const std::optional<std::string> location = response.header("Location");
    if (!location) {
        throw OperationError("The server's answer has no Location header field");
    }
    if (!isServerRelative(*location)) {
        throw OperationError("The server's Location is not a path on the same server: " + *location);
    }
    return baseUrl(ip, port) + *location;
}

ServerResponse forceGarbageCollection(const std::string& ip, const std::string& port, const Headers& headers,
                                      int volumePercentage, bool unlockBookmarks, CancelToken cancel) {
    HttpsSession session(std::move(cancel));
    const std::string url = baseUrl(ip, port) +
                            "/system/5.11/gc/force_collection?volume_percentage=" + std::to_string(volumePercentage) +
                            "&unlock_bookmarks=" + (unlockBookmarks ? "true" : "false");
    // Sent directly, since sendGetRequest leaves the stall setting at Abort and this request uses
    // Wait; the status check it would have made follows by hand.
    ServerResponse response = session.send(Method::Get, url, headers, {}, HttpsSession::Stall::Wait);
    checkStatusCode(response);
    return response;
}

ServerResponse removeRecordingRuleResponses(HttpsSession& session, const std::string& ip, const std::string& port,
                                            const Headers& headers) {
    return sendDeleteRequest(session, baseUrl(ip, port) + "/system/5.11/gc/remove_rule_recordings", headers);
}

ServerResponse removeRecorderAssignments(HttpsSession& session, const std::string& ip, const std::string& port,
                                         const Headers& headers) {
    return sendDeleteRequest(session, baseUrl(ip, port) + "/system/5.11/gc/remove_recorder_assignments", headers);
}

RoleResult createAddRoleRequest(HttpsSession& session, const std::string& ip, const std::string& port,
                                const Headers& headers, const std::string& roleName) {
    // /system gives the roles link, the POST creates the role, and its privileges follow. The POST
    // goes through session.send so that checkIfEntryExists sees a 403 before it becomes a
    // StatusError.
    const ServerResponse system = testConnection(session, ip, port, headers);
    const std::string rolesUrl = getUrlFromLink(ip, port, system, REL_ROLES);
    const ServerResponse created =
        session.send(Method::Post, rolesUrl, headers, jsonObject({{"_type", "NewRole"}, {"name", roleName}}));
    checkIfEntryExists(created, "Rolename " + roleName, Msg::RoleExists);
    checkStatusCode(created);
    return addPrivilegesToRole(session, ip, port, created, headers);
}

RoleResult addPrivilegesToRole(HttpsSession& session, const std::string& ip, const std::string& port,
                               const ServerResponse& response, const Headers& headers) {
    // The answer to the creating POST serves for its Location alone; the id and the privileges
    // link come from the role read back from there.
    const ServerResponse role = sendGetRequest(session, getLocationFromResponse(ip, port, response), headers);
    std::string roleId = roleIdOf(role);
    const std::string privilegesUrl = getUrlFromLink(ip, port, role, REL_PRIVILEGES);
    ServerResponse last;
    // One POST per permission. The first refusal throws, leaving the role in place with the
    // permissions granted up to then; when the loop ends, last holds the answer to the final one.
    for (const char* permission : BRIDGE_PERMISSIONS) {
        last = sendPostRequest(session, privilegesUrl, headers,
                               jsonObject({{"_type", "NewPrivilege"}, {"permission", permission}}));
    }
    return {std::move(last), std::move(roleId)};
}

ServerResponse createAddUserRequest(HttpsSession& session, const std::string& ip, const std::string& port,
                                    const Headers& headers, const std::string& userName,
                                    const std::string& userPassword, bool bypassLdap, const std::string& roleId) {
    const ServerResponse system = testConnection(session, ip, port, headers);
    const std::string usersUrl = getUrlFromLink(ip, port, system, REL_USERS);
    ServerResponse created = session.send(Method::Post, usersUrl, headers,
                                          jsonObject({{"_type", "NewUser"},
                                                      {"name", userName},
                                                      {"password", userPassword},
                                                      {"bypass_ldap", bypassLdap ? "True" : "False"}}));
    checkIfEntryExists(created, "username " + userName, Msg::UserExists);
    checkStatusCode(created);
    // The link is posted once the user exists, as the auth link stands in the user's own resource.
    // The caller gets the answer to the creation, not the one to the link.
    linkUserToRole(session, ip, port, headers, created, roleId);
    return created;
}

ServerResponse linkUserToRole(HttpsSession& session, const std::string& ip, const std::string& port,
                              const Headers& headers, const ServerResponse& response, const std::string& roleId) {
    const ServerResponse user = sendGetRequest(session, getLocationFromResponse(ip, port, response), headers);
    const std::string authUrl = getUrlFromLink(ip, port, user, REL_AUTH);
    // A user without its role could not play video back, so a refused link fails the provisioning.
    return sendPostRequest(session, authUrl, headers, jsonObject({{"_type", "Resource.String"}, {"value", roleId}}));
}

// Gives the id as text whichever way the server writes it, because jsonObject sends strings: 7 and
// "7" both give "7", while 7.5, true or null throw.
std::string roleIdOf(const ServerResponse& roleResource) {
    const json role = parseAnswer(roleResource);
    if (!role.is_object() || !role.contains("id")) {
        throw OperationError("The server's role resource has no id");
    }
    const json& id = role["id"];
    if (id.is_string()) {
        return id.get<std::string>();
    }
    // Unsigned has to be asked first: is_number_integer is true for these as well, and an id above
    // 9223372036854775807 would come out negative as a signed number.
    if (id.is_number_unsigned()) {
        return std::to_string(id.get<json::number_unsigned_t>());
    }
    if (id.is_number_integer()) {
        return std::to_string(id.get<json::number_integer_t>());
    }
    throw OperationError("The server's role id is neither a whole number nor a text: " + id.dump());
}

} // namespace hvdlk::ConnectionUtil
