#include "server/ConnectionUtil.h"
#include "tests/support/Failure.h"
#include "tests/support/StandinFixture.h"

#include "common/OperationError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace hvdlk {
namespace {

namespace CU = ConnectionUtil;
using standin::RecordedRequest;
using standin::RoleIdForm;
using test::failureOf;
using test::NO_FAILURE;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string ADMIN = test::STANDIN_ADMIN;
const std::string ADMIN_PASSWORD = test::STANDIN_ADMIN_PASSWORD;
// Base64 of the UTF-8 bytes above, worked out independently of the code under test.
const std::string ADMIN_B64 = "YWRtaW4=";
const std::string ADMIN_PASSWORD_B64 = "cMWff6A8f4BjMNch";

// Takes the body before the header fields, the reverse of ServerResponse, so that the many answers
// without fields can leave them out.
ServerResponse answer(int status, std::string body, Headers headers = {}) {
    return ServerResponse{status, std::move(headers), std::move(body)};
}

// ---- Pure helpers ----

TEST(Base64, EncodesTheBytesPaddedWithTheStandardAlphabet) {
    // The lengths one to six run through the three padding cases twice. The bytes FB FF split into
    // the six-bit values 62, 63 and 60, giving "+/8=": 62 and 63 are where the standard alphabet
    // differs from the URL-safe one. The zero bytes need an explicit length, as a plain literal
    // would end at the first of them.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"ü", "w7w="},
        {"\xfb\xff", "+/8="},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CU::base64(c.bytes), c.expected) << c.bytes;
    }
}

// The pairs 199/200 and 299/300 pin both edges of the accepted range. Redirect codes fail like
// errors do, and a code without a known meaning, 0 included, is reported as Unknown instead of
// being passed over.
TEST(StatusRule, PassesExactly200To299AndNamesTheMeaningOfOtherCodes) {
    const struct {
        int code;
        std::string failure;
    } cases[] = {
        {199, "Status code: 199: Unknown"},
        {200, NO_FAILURE},
        {201, NO_FAILURE},
        {204, NO_FAILURE},
        {299, NO_FAILURE},
        {300, "Status code: 300: Unknown"},
        {301, "Status code: 301: Unknown"},
        {302, "Status code: 302: Unknown"},
        {400, "Status code: 400: Bad Request"},
        {401, "Status code: 401: Unauthorized"},
        {403, "Status code: 403: Forbidden"},
        {404, "Status code: 404: Not Found"},
        {405, "Status code: 405: Method Not Allowed"},
        {409, "Status code: 409: Conflict"},
        {418, "Status code: 418: Unknown"},
        {500, "Status code: 500: Internal Server Error"},
        {503, "Status code: 503: Service Unavailable"},
        {0, "Status code: 0: Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { CU::checkStatusCode(answer(c.code, "")); }), c.failure) << c.code;
    }
    // The meanings of success codes never show up in a failure text, so they have to be asked for
    // directly.
    EXPECT_EQ(CU::getStatusCodeMeaning(200), "OK");
    EXPECT_EQ(CU::getStatusCodeMeaning(201), "Created");
    EXPECT_EQ(CU::getStatusCodeMeaning(204), "No Content");
}

// Despite the function's name, true means that the entry was just created. False is no verdict:
// 200 and 500 both give it, and the caller has to apply checkStatusCode afterwards to tell them
// apart. Only 403 throws here, with the label put into the message as it stands, quotes included.
TEST(CreateRule, CreatedIsTrueForbiddenMeansTakenAndAnythingElseIsLeftToTheStatusRule) {
    EXPECT_TRUE(CU::checkIfEntryExists(answer(201, ""), "Rolename r", Msg::RoleExists));
    EXPECT_FALSE(CU::checkIfEntryExists(answer(200, ""), "Rolename r", Msg::RoleExists));
    EXPECT_FALSE(CU::checkIfEntryExists(answer(500, ""), "Rolename r", Msg::RoleExists));
    EXPECT_EQ(failureOf([] { CU::checkIfEntryExists(answer(403, ""), "Rolename a \"b\"", Msg::RoleExists); }),
              "Rolename a \"b\" already exists in the system");
}

// Nothing is trimmed or checked, so a blank in the address or port stays in the URL. An address
// with colons gets brackets unless it already has them, and a zone has to come with its percent
// sign already encoded, as in "fe80::1%25eth0".
TEST(BaseUrl, InsertsAddressAndPortAsTypedAndBracketsIpv6) {
    EXPECT_EQ(CU::baseUrl("10.0.0.5", "443"), "https://10.0.0.5:443");
    EXPECT_EQ(CU::baseUrl(" 10.0.0.5", "44 3"), "https:// 10.0.0.5:44 3");
    EXPECT_EQ(CU::baseUrl("::1", "8443"), "https://[::1]:8443");
    EXPECT_EQ(CU::baseUrl("fe80::1%25eth0", "443"), "https://[fe80::1%25eth0]:443");
    EXPECT_EQ(CU::baseUrl("[::1]", "443"), "https://[::1]:443");
    EXPECT_EQ(CU::baseUrl("", ""), "https://:");
}

TEST(LinkNavigation, AppendsServerRelativePathsAsTheyStandAndRefusesAnythingElse) {
    // The value is pasted in as raw JSON, so a case brings its own quotes. That lets the same
    // helper build a link that is a number.
    const auto linkTo = [](const std::string& value) {
        return answer(200, R"({"_links":{"/kelvra/rel/roles":)" + value + "}}");
    };
    const struct {
        std::string name;
        ServerResponse response;
        std::string result; // the URL, or the start of the failure text
    } cases[] = {
        {"path", linkTo(R"("/system/roles")"), "https://10.0.0.5:443/system/roles"},
        {"path kept as is", linkTo(R"("/a b/../x?y=1")"), "https://10.0.0.5:443/a b/../x?y=1"},
        {"not JSON", answer(200, "<html>"), "The server's answer is not valid JSON"},
        {"no link table", answer(200, R"({"id":1})"), "The server's answer has no link table"},
        {"link table not an object", answer(200, R"({"_links":[]})"), "The server's answer has no link table"},
        {"relation missing", answer(200, R"({"_links":{"/kelvra/rel/users":"/u"}})"),
         "The server's answer has no link for /kelvra/rel/roles"},
        {"relation not text", linkTo("5"), "The server's answer has no link for /kelvra/rel/roles"},
        {"absolute URL", linkTo(R"("https://elsewhere.example/roles")"),
         "The server's link for /kelvra/rel/roles is not a path on the same server"},
        {"other host", linkTo(R"("//elsewhere.example/roles")"),
         "The server's link for /kelvra/rel/roles is not a path on the same server"},
        {"user info trick", linkTo(R"("@elsewhere.example/roles")"),
         "The server's link for /kelvra/rel/roles is not a path on the same server"},
        {"empty", linkTo(R"("")"), "The server's link for /kelvra/rel/roles is not a path on the same server"},
    };
    for (const auto& c : cases) {
        std::string result;
        // URL and failure text land in the same string, which one comparison then covers. Only
        // OperationError is caught: an exception of the JSON library that got through unconverted
        // would fail the test.
        try {
            result = CU::getUrlFromLink("10.0.0.5", "443", c.response, "/kelvra/rel/roles");
        } catch (const OperationError& error) {
            result = error.what();
        }
        EXPECT_THAT(result, ::testing::StartsWith(c.result)) << c.name;
    }
}

// The field name is compared without regard to case but as a whole, so Content-Location does not
// pass for Location. The path gets the same base as a link, brackets for IPv6 included.
TEST(LocationNavigation, FindsTheFieldInAnyCaseAndRefusesOtherHosts) {
    EXPECT_EQ(CU::getLocationFromResponse("::1", "8443", answer(201, "", {{"lOcAtIoN", "/system/roles/3"}})),
              "https://[::1]:8443/system/roles/3");
    EXPECT_EQ(failureOf([] {
                  CU::getLocationFromResponse("h", "1", answer(201, "", {{"Content-Location", "/x"}}));
              }),
              "The server's answer has no Location header field");
    EXPECT_EQ(failureOf([] {
                  CU::getLocationFromResponse("h", "1", answer(201, "", {{"Location", "https://elsewhere/x"}}));
              }),
              "The server's Location is not a path on the same server: https://elsewhere/x");
}

TEST(RoleId, IsTheTextFormOfTheMemberId) {
    // The id may be any whole number or any text. 18446744073709551615 is 2^64 - 1, too large for
    // a signed 64-bit number, while -3 does not fit an unsigned one, so both kinds have to be read
    // as what they are. A fraction and null are refused with the value in the message, a missing
    // member with a message of its own.
    const struct {
        std::string body;
        std::string result;
    } cases[] = {
        {R"({"id":17})", "17"},
        {R"({"id":-3})", "-3"},
        {R"({"id":18446744073709551615})", "18446744073709551615"},
        {R"({"id":"17"})", "17"},
        {R"({"id":"role \"x\""})", "role \"x\""},
        {R"({"name":"r"})", "The server's role resource has no id"},
        {R"([17])", "The server's role resource has no id"},
        {R"({"id":1.5})", "The server's role id is neither a whole number nor a text: 1.5"},
        {R"({"id":null})", "The server's role id is neither a whole number nor a text: null"},
        {"", "The server's answer is not valid JSON"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = CU::roleIdOf(answer(200, c.body));
        } catch (const OperationError& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.result) << c.body;
    }
}

// ---- Over TLS against the stand-in ----

using test::RefusingPort;
using test::startStandin;

// "METHOD target" of each request.
std::vector<std::string> lines(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        out.push_back(r.method + " " + r.target);
    }
    return out;
}

// The header fields of a request without the two the HTTPS client adds of its own.
Headers sentFields(const RecordedRequest& request) {
    // Order and spelling are kept, so a comparison with the result also fails on a reordered,
    // renamed or additional field.
    Headers out;
    for (const auto& [name, value] : request.headers) {
        if (name != "Host" && name != "Content-Length") {
            out.emplace_back(name, value);
        }
    }
    return out;
}

class AgainstStandin : public ::testing::Test {
protected:
    std::unique_ptr<test::Standin> standin = startStandin();
    const std::string ip = "127.0.0.1";
    const std::string port = std::to_string(standin->port());
    const Headers admin = CU::ResourceHeaders(ADMIN, ADMIN_PASSWORD);
};

TEST_F(AgainstStandin, EachEndpointGetsItsMethodPathAndHeaderSetFieldByFieldInOrder) {
    // The three sets are written out by hand, compared with what the builders return and then used
    // as input for the requests. A difference found in the loop below thus comes from the sending,
    // not from the builders.
    const Headers resource = {{"User-Agent", "Mozilla/5.0"},
                              {"Accept", "application/vnd.kelvra.resource+json;version=5.11"},
                              {"X-Lumora-User", ADMIN_B64},
                              {"X-Lumora-Password", ADMIN_PASSWORD_B64},
                              {"Content-Type", "application/vnd.kelvra.resource+json"}};
    const Headers text = {{"User-Agent", "Mozilla/5.0"},
                          {"Accept", "text/plain"},
                          {"X-Lumora-User", ADMIN_B64},
                          {"X-Lumora-Password", ADMIN_PASSWORD_B64}};
    const Headers auth = {
        {"User-Agent", "Mozilla/5.0"}, {"X-Lumora-User", ADMIN_B64}, {"X-Lumora-Password", ADMIN_PASSWORD_B64}};
    EXPECT_EQ(CU::ResourceHeaders(ADMIN, ADMIN_PASSWORD), resource);
    EXPECT_EQ(CU::TextHeaders(ADMIN, ADMIN_PASSWORD), text);
    EXPECT_EQ(CU::AuthHeaders(ADMIN, ADMIN_PASSWORD), auth);

    // The collection functions take no session, while the other calls get a new one each. The
    // second case leaves percentage and bookmark flag to their defaults, 5 and true; the third
    // shows that both reach the query when given.
    const struct {
        std::function<ServerResponse()> send;
        std::string request;
        Headers fields;
    } cases[] = {
        {[&] {
             HttpsSession session;
             return CU::testConnection(session, ip, port, resource);
         },
         "GET /system", resource},
        {[&] { return CU::forceGarbageCollection(ip, port, text); },
         "GET /system/5.11/gc/force_collection?volume_percentage=5&unlock_bookmarks=true", text},
        {[&] { return CU::forceGarbageCollection(ip, port, text, 7, false); },
         "GET /system/5.11/gc/force_collection?volume_percentage=7&unlock_bookmarks=false", text},
        {[&] {
             HttpsSession session;
             return CU::removeRecordingRuleResponses(session, ip, port, auth);
         },
         "DELETE /system/5.11/gc/remove_rule_recordings", auth},
        {[&] {
             HttpsSession session;
             return CU::removeRecorderAssignments(session, ip, port, auth);
         },
         "DELETE /system/5.11/gc/remove_recorder_assignments", auth},
    };
    for (const auto& c : cases) {
        const std::size_t before = standin->requests().size();
        EXPECT_NO_THROW(c.send()) << c.request;
        const auto requests = standin->requests();
        ASSERT_EQ(requests.size(), before + 1) << c.request;
        EXPECT_EQ(lines({requests.back()}), std::vector<std::string>{c.request});
        EXPECT_EQ(sentFields(requests.back()), c.fields) << c.request;
        // Host is left out of the field comparison, so it is checked here. It carries the port, as
        // this is not the default port of HTTPS.
        EXPECT_EQ(requests.back().header("Host"), ip + ":" + port);
    }
}

TEST_F(AgainstStandin, TheForcedCollectionReturnsTheDriveTextAsItCame) {
    // The leading blanks and the line end are part of the expected text: the body is handed on
    // untrimmed, and whoever reads the drives has to deal with them.
    EXPECT_EQ(CU::forceGarbageCollection(ip, port, CU::TextHeaders(ADMIN, ADMIN_PASSWORD)).body, "  E:\n");
}

TEST_F(AgainstStandin, EmptyCredentialsAreSentAsEmptyFieldsAndMissingOnesAreRefusedDifferently) {
    // libcurl leaves out a custom field that has nothing after its colon unless it is given in a
    // special form. The recorded fields show that empty credentials do arrive, and the server
    // tells the cases apart: 403 for empty ones, 401 when the fields are absent.
    EXPECT_EQ(failureOf([&] {
                  HttpsSession session;
                  CU::removeRecordingRuleResponses(session, ip, port, CU::AuthHeaders("", ""));
              }),
              "Status code: 403: Forbidden");
    EXPECT_EQ(sentFields(standin->requests().back()),
              (Headers{{"User-Agent", "Mozilla/5.0"}, {"X-Lumora-User", ""}, {"X-Lumora-Password", ""}}));

    EXPECT_EQ(failureOf([&] {
                  HttpsSession session;
                  CU::sendGetRequest(session, CU::baseUrl(ip, port) + "/system", {{"User-Agent", "x"}});
              }),
              "Status code: 401: Unauthorized");
}

TEST_F(AgainstStandin, StatusRuleOverTheWireAndRedirectsAreNeverFollowed) {
    const struct {
        int code;
        std::string failure;
    } cases[] = {
        {200, NO_FAILURE},
        {201, NO_FAILURE},
        {204, NO_FAILURE},
        {299, NO_FAILURE},
        {300, "Status code: 300: Unknown"},
        {301, "Status code: 301: Unknown"},
        {302, "Status code: 302: Unknown"},
        {403, "Status code: 403: Forbidden"},
    };
    for (const auto& c : cases) {
        // A redirect towards another path: following it would send the credentials on.
        standin->answerStatus("/system", 1, c.code, {{"Location", "/system/roles"}});
        // A followed redirect would show as a second request, so the count tells more than the
        // failure text could. The position 1 counts from each answerStatus call, which is why it
        // is the same in every round.
        const std::size_t before = standin->requests().size();
        EXPECT_EQ(failureOf([&] {
                      HttpsSession session;
                      CU::testConnection(session, ip, port, admin);
                  }),
                  c.failure)
            << c.code;
        EXPECT_EQ(standin->requests().size(), before + 1) << c.code;
    }
}

// The ten requests of a complete provisioning, in order, for role id 17 and the first user.
const std::vector<std::string> PROVISIONING = {
    "GET /system",
    "POST /system/roles",
    "GET /system/roles/17",
    "POST /system/roles/17/privileges",
    "POST /system/roles/17/privileges",
    "POST /system/roles/17/privileges",
    "GET /system",
    "POST /system/users",
    "GET /system/users/1",
    "POST /system/users/1/auth",
};

// The members of a JSON object body, in their order.
std::vector<std::pair<std::string, std::string>> members(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    // The ordered variant keeps the members as they came; the library's default object type would
    // sort them by name and hide a changed order.
    const auto object = nlohmann::ordered_json::parse(body);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not texts are put in angle brackets, so a number 17 becomes "<17>" and
        // cannot pass for the text "17".
        out.emplace_back(it.key(),
                         it.value().is_string() ? it.value().get<std::string>() : "<" + it.value().dump() + ">");
    }
    return out;
}

TEST_F(AgainstStandin, ProvisioningSendsTenRequestsInOrderOverOneConnectionWithExactBodies) {
    // Quotes, backslashes, control characters and a non-ASCII letter all need care when the JSON
    // body is built. The bodies are parsed again below, so the test demands that the values
    // survive, not one particular way of escaping them.
    const std::string roleName = "Bridge \"Role\" \\ 1\t\n\x01";
    const std::string userName = "bridge\\user \"q\"\x1f";
    const std::string password = "p\"a\\s\r\nsé\x7f/";
    // Fixes the id that the expected paths below contain.
    standin->setNextRoleId(17);

    HttpsSession session;
    const auto [lastPrivilege, roleId] = CU::createAddRoleRequest(session, ip, port, admin, roleName);
    const ServerResponse created = CU::createAddUserRequest(session, ip, port, admin, userName, password, true, roleId);

    EXPECT_EQ(roleId, "17");
    EXPECT_EQ(lastPrivilege.statusCode, 201);
    EXPECT_EQ(created.statusCode, 201);
    // The answer handed back is that of the user's creation, not of the role assignment sent after
    // it: only the creation has the Location of the new user.
    EXPECT_EQ(created.header("location"), "/system/users/1");
    const auto requests = standin->requests();
    EXPECT_EQ(lines(requests), PROVISIONING);
    // The checks below index into the list, so a shorter one has to end the test here.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(standin->connectionCount(), 1u);

    using M = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(members(requests[1].body), (M{{"_type", "NewRole"}, {"name", roleName}}));
    EXPECT_EQ(members(requests[3].body), (M{{"_type", "NewPrivilege"}, {"permission", "/surveil/video"}}));
    EXPECT_EQ(members(requests[4].body), (M{{"_type", "NewPrivilege"}, {"permission", "/surveil/video/details"}}));
    EXPECT_EQ(members(requests[5].body), (M{{"_type", "NewPrivilege"}, {"permission", "/invest/clips"}}));
    // The flag travels as the text "True"; a JSON boolean would appear here as "<true>". The role
    // id further down is likewise a text, although the server gave it as a number.
    EXPECT_EQ(members(requests[7].body),
              (M{{"_type", "NewUser"}, {"name", userName}, {"password", password}, {"bypass_ldap", "True"}}));
    EXPECT_EQ(members(requests[9].body), (M{{"_type", "Resource.String"}, {"value", "17"}}));
    for (const auto& request : requests) {
        EXPECT_EQ(sentFields(request), admin) << request.method << " " << request.target;
    }

    const auto roles = standin->roles();
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0].name, roleName);
    EXPECT_THAT(roles[0].privileges, ElementsAre("/surveil/video", "/surveil/video/details", "/invest/clips"));
    const auto users = standin->users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, userName);
    EXPECT_EQ(users[0].password, password);
    EXPECT_EQ(users[0].roleId, "17");
}

// Role then user, as the Configuration command runs them.
void provision(const std::string& ip, const std::string& port, const Headers& headers, const std::string& roleName,
               const std::string& userName) {
    // One session carries both halves, so all requests after the first arrive on a connection
    // already in use. The test of lost answers depends on that.
    HttpsSession session;
    const auto [answer, roleId] = CU::createAddRoleRequest(session, ip, port, headers, roleName);
    CU::createAddUserRequest(session, ip, port, headers, userName, "pw", true, roleId);
}

standin::AnswerChange status(int code) {
    standin::AnswerChange change;
    change.status = code;
    return change;
}

TEST_F(AgainstStandin, TheFirstFailingStepEndsTheProvisioningTheRoleLinkIncluded) {
    // A create that succeeds but does not say where the new entry is cannot be continued, so a
    // missing Location has to end the run like a failing status.
    standin::AnswerChange noLocation;
    noLocation.removedHeaders = {"Location"};
    // This body is valid and still has the roles link, so it is the missing users link alone that
    // stops the second half.
    standin::AnswerChange noUsersLink;
    noUsersLink.body = R"({"_type":"System","_links":{"self":"/system","/kelvra/rel/roles":"/system/roles"}})";
    // The number of requests includes the failing one. "/system" is asked for once for the role
    // and once for the user, so its second occurrence is the seventh request. 403 is reported as a
    // plain status in these steps; the wording for a taken name belongs to the two creates.
    const struct {
        std::string path;
        int nth;
        standin::AnswerChange change;
        std::string failure;
        std::size_t requestsSent;
    } cases[] = {
        {"/system", 1, status(503), "Status code: 503: Service Unavailable", 1},
        {"/system/roles", 1, status(500), "Status code: 500: Internal Server Error", 2},
        {"/system/roles", 1, noLocation, "The server's answer has no Location header field", 2},
        {"/system/roles/17", 1, status(404), "Status code: 404: Not Found", 3},
        {"/system/roles/17", 1, status(403), "Status code: 403: Forbidden", 3},
        {"/system/roles/17/privileges", 1, status(500), "Status code: 500: Internal Server Error", 4},
        {"/system/roles/17/privileges", 2, status(403), "Status code: 403: Forbidden", 5},
        {"/system/roles/17/privileges", 3, status(409), "Status code: 409: Conflict", 6},
        {"/system", 2, status(401), "Status code: 401: Unauthorized", 7},
        {"/system", 2, status(403), "Status code: 403: Forbidden", 7},
        {"/system", 2, noUsersLink, "The server's answer has no link for /kelvra/rel/users", 7},
        {"/system/users", 1, status(400), "Status code: 400: Bad Request", 8},
        {"/system/users", 1, noLocation, "The server's answer has no Location header field", 8},
        {"/system/users/1", 1, status(404), "Status code: 404: Not Found", 9},
        // A user without its role cannot play video back.
        {"/system/users/1/auth", 1, status(500), "Status code: 500: Internal Server Error", 10},
        {"/system/users/1/auth", 1, status(403), "Status code: 403: Forbidden", 10},
    };
    for (const auto& c : cases) {
        const auto fresh = startStandin();
        fresh->setNextRoleId(17);
        fresh->changeAnswer(c.path, c.nth, c.change);
        const std::string freshPort = std::to_string(fresh->port());
        EXPECT_EQ(failureOf([&] { provision(ip, freshPort, admin, "role", "user"); }), c.failure)
            << c.path << " #" << c.nth;
        const auto sent = lines(fresh->requests());
        // The requests sent must be the beginning of the full list. With 3, for example, they end
        // at "GET /system/roles/17", and nothing may follow the failure.
        EXPECT_EQ(sent, std::vector<std::string>(PROVISIONING.begin(), PROVISIONING.begin() + c.requestsSent))
            << c.path << " #" << c.nth;
    }
}

TEST_F(AgainstStandin, ARequestCarriedOutWhoseAnswerIsLostIsNeverSentAgain) {
    // Each of these arrives on a connection that earlier requests used, the case in which libcurl would
    // resend a request silently.
    const struct {
        std::string path;
        int nth;
        std::size_t requestsSent;
    } cases[] = {
        {"/system/roles", 1, 2},
        {"/system/roles/17/privileges", 2, 5},
        {"/system/users", 1, 8},
        {"/system/users/1/auth", 1, 10},
    };
    const std::string lost = "The connection closed before the server answered; the request may have been carried "
                             "out, so it was not sent again";
    for (const auto& c : cases) {
        const auto fresh = startStandin();
        fresh->setNextRoleId(17);
        fresh->dropAnswer(c.path, c.nth);
        const std::string freshPort = std::to_string(fresh->port());
        EXPECT_EQ(failureOf([&] { provision(ip, freshPort, admin, "role", "user"); }), lost) << c.path << " #" << c.nth;
        EXPECT_EQ(lines(fresh->requests()),
                  std::vector<std::string>(PROVISIONING.begin(), PROVISIONING.begin() + c.requestsSent))
            << c.path << " #" << c.nth;
    }

    // A removal on a session that has already been used goes over a connection of its own.
    HttpsSession session;
    // Puts a kept connection into the session, which the removal could reuse. Its failure below
    // has the client's own text and not the one above, since on a new connection there is no
    // resend to prevent.
    CU::testConnection(session, ip, port, admin);
    standin->dropAnswer("/system/5.11/gc/remove_recorder_assignments", 1);
    // The client library's own text: over OpenSSL it sees an empty reply, over Schannel a failed receive.
    EXPECT_THAT(failureOf([&] { CU::removeRecorderAssignments(session, ip, port, admin); }),
                AnyOf(HasSubstr("Empty reply from server"), HasSubstr("Failure when receiving data from the peer")));
    EXPECT_EQ(lines(standin->requests()),
              (std::vector<std::string>{"GET /system", "DELETE /system/5.11/gc/remove_recorder_assignments"}));
}

// The recorder may stay silent over a removal for longer than any other request may take. With the limit for
// silent transfers made short, a removal held past it still gets its answer, while a connection test held as long
// is given up.
TEST_F(AgainstStandin, MaintenanceJobsAreNeverGivenUpForSilenceWhileOtherRequestsAre) {
    using namespace std::chrono_literals;
    const struct {
        std::string path;
        std::function<ServerResponse(HttpsSession&)> send;
    } removals[] = {
        {"/system/5.11/gc/remove_rule_recordings",
         [&](HttpsSession& s) { return CU::removeRecordingRuleResponses(s, ip, port, admin); }},
        {"/system/5.11/gc/remove_recorder_assignments",
         [&](HttpsSession& s) { return CU::removeRecorderAssignments(s, ip, port, admin); }},
    };
    for (const auto& c : removals) {
        HttpsSession removalSession;
        // The removal's session gets the same short limit as the connection test, so its survival
        // is due to the kind of request and not to a longer setting.
        removalSession.setStallLimit(1s);
        standin->holdRequests(c.path);
        auto removal = std::async(std::launch::async, [&] { return failureOf([&] { c.send(removalSession); }); });
        ASSERT_TRUE(standin->waitUntilHeld()) << c.path;

        // Held after the removal was, and given up by the limit: by then the removal has been silent for longer.
        HttpsSession testSession;
        testSession.setStallLimit(1s);
        standin->holdRequests("/system");
        // This is libcurl's text for a transfer that stayed below its minimum speed for the set
        // time. The call returns only after that second has passed, which is what gives the
        // removal its long silence.
        EXPECT_THAT(failureOf([&] { CU::testConnection(testSession, ip, port, admin); }),
                    HasSubstr("Operation too slow"))
            << c.path;
        // Without the release the removal would have no answer to end with, and the get below
        // would not return.
        standin->releaseHeld();
        EXPECT_EQ(removal.get(), NO_FAILURE) << c.path;
    }
}

TEST_F(AgainstStandin, ATakenNameStopsWithItsOwnMessageWhileForbiddenElsewhereIsAStatusFailure) {
    standin->setNextRoleId(17);
    provision(ip, port, admin, "Taken role", "first user");
    const std::size_t afterFirst = standin->requests().size();

    EXPECT_EQ(failureOf([&] { provision(ip, port, admin, "Taken role", "second user"); }),
              "Rolename Taken role already exists in the system");
    // Together with the ten requests of the first run this makes twelve. The refused role leaves
    // nothing to undo, and no request for the second user is sent.
    EXPECT_EQ(lines(standin->requests()).size(), afterFirst + 2); // "/system" and the refused create only

    EXPECT_EQ(failureOf([&] { provision(ip, port, admin, "Other role", "first user"); }),
              "username first user already exists in the system");
    const auto roles = standin->roles();
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(roles[1].privileges.size(), 3u); // the role was made complete before the user was refused
    // The eight are six for the complete role, the second "GET /system" and the refused creation
    // of the user. The role stays behind on the server, since nothing is rolled back.
    EXPECT_EQ(standin->requests().size(), afterFirst + 2 + 8);

    // 18 is the id of the second role, following the 17 set above. Reading it is no creation, so a
    // 403 must not be reported as a taken name.
    standin->answerStatus("/system/roles/18", 1, 403);
    EXPECT_EQ(failureOf([&] {
                  HttpsSession session;
                  CU::sendGetRequest(session, CU::baseUrl(ip, port) + "/system/roles/18", admin);
              }),
              "Status code: 403: Forbidden");
}

TEST_F(AgainstStandin, TextThatIsNotUtf8FailsBeforeItsBodyIsSent) {
    EXPECT_EQ(failureOf([&] {
                  HttpsSession session;
                  CU::createAddRoleRequest(session, ip, port, admin, "role \xff");
              }),
              "A name or password is not valid UTF-8 text");
    // The create needs the roles link first, so one GET has already gone out when building the
    // body fails. The POST itself is never begun.
    EXPECT_EQ(lines(standin->requests()), std::vector<std::string>{"GET /system"});
}

TEST_F(AgainstStandin, ACreateAnsweredWith200PassesTheCreateRule) {
    // With 200 the create check returns false, the status rule then accepts the code, and the run
    // goes on to its tenth request as if the answer had been 201.
    standin->answerStatus("/system/roles", 1, 200);
    standin->answerStatus("/system/users", 1, 200);
    EXPECT_EQ(failureOf([&] { provision(ip, port, admin, "role", "user"); }), NO_FAILURE);
    EXPECT_EQ(standin->requests().size(), 10u);
}

TEST_F(AgainstStandin, TheRoleIdIsSentInTextFormAndAMissingIdStopsBeforeAnyPrivilege) {
    standin->setNextRoleId(17);
    standin->setRoleIdForm(RoleIdForm::Text);
    provision(ip, port, admin, "text id", "user");
    EXPECT_EQ(members(standin->requests().back().body),
              (std::vector<std::pair<std::string, std::string>>{{"_type", "Resource.String"}, {"value", "role-17"}}));

    const auto fresh = startStandin();
    fresh->setRoleIdForm(RoleIdForm::Missing);
    EXPECT_EQ(failureOf([&] { provision(ip, std::to_string(fresh->port()), admin, "role", "user"); }),
              "The server's role resource has no id");
    EXPECT_EQ(lines(fresh->requests()),
              (std::vector<std::string>{"GET /system", "POST /system/roles", "GET /system/roles/1"}));
}

TEST(Transport, FailuresCarryTheClientsOwnDescriptionAndSendNothing) {
    const RefusingPort refusing;
    EXPECT_THAT(failureOf([&] {
                    HttpsSession session;
                    CU::testConnection(session, "127.0.0.1", refusing.port(), CU::ResourceHeaders(ADMIN, "x"));
                }),
                HasSubstr("Couldn't connect to server"));
    // The base URL takes the address as typed, blanks included, so it is the client library that
    // refuses it. Only the word "URL" is compared, leaving the rest of the wording to the library.
    EXPECT_THAT(failureOf([] {
                    HttpsSession session;
                    CU::testConnection(session, "not an address", "443", {});
                }),
                HasSubstr("URL"));
}

TEST(Transport, Ipv6LoopbackWorks) {
    std::unique_ptr<test::Standin> standin;
    try {
        standin = startStandin("::1");
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
    }
    const std::string port = std::to_string(standin->port());
    HttpsSession session;
    EXPECT_EQ(CU::testConnection(session, "::1", port, CU::ResourceHeaders(ADMIN, ADMIN_PASSWORD)).statusCode, 200);
    // The brackets have to be in the Host field as well, or the port could not be told from the
    // last group of the address.
    EXPECT_EQ(standin->requests().at(0).header("Host"), "[::1]:" + port);
}

TEST_F(AgainstStandin, ACancelledCollectionEndsWhileTheServerStillHoldsIt) {
    // The hold goes by the path alone: the request that is caught carries a query behind it.
    const std::string collection = "/system/5.11/gc/force_collection";
    standin->holdRequests(collection);
    CancelToken token;
    auto running = std::async(std::launch::async, [&] {
        return failureOf(
            [&] { CU::forceGarbageCollection(ip, port, CU::TextHeaders(ADMIN, ADMIN_PASSWORD), 5, true, token); });
    });
    // Cancelling only after the request has reached the server makes this the case of a running
    // transfer. A cancel before that point could end the call without anything having been sent.
    ASSERT_TRUE(standin->waitUntilHeld());
    token.cancel();
    // The stand-in never answers before the release below, so only the cancel can end the request.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(running.get(), "The request was cancelled");
    standin->releaseHeld();

    // A token cancelled beforehand sends nothing.
    const std::size_t before = standin->requests().size();
    // The same token is used again: a cancel is final for it, so a new attempt needs a new token.
    EXPECT_EQ(failureOf([&] {
                  CU::forceGarbageCollection(ip, port, CU::TextHeaders(ADMIN, ADMIN_PASSWORD), 5, true, token);
              }),
              "The request was cancelled");
    EXPECT_EQ(standin->requests().size(), before);
}

// A cancel may land while the connection is made, the TLS handshake runs or the server's certificate is checked,
// all before libcurl hands back control between its steps. The sending thread is held at the last moment before
// the request is written, the connection up and checked, while this thread cancels: the server never sees the
// request.
TEST_F(AgainstStandin, ACancelBeforeTheRequestIsWrittenKeepsItFromTheServer) {
    // The count of opened connections shows how far each cancelled request got. The removals have
    // set up their own connection, 1, while the plain request waits on the one the session already
    // holds, 0.
    const struct {
        std::string what;
        bool sessionUsedBefore;
        std::size_t connectionsOpened; // by the cancelled request
        std::function<ServerResponse(HttpsSession&)> send;
    } cases[] = {
        {"the removal of the rule recordings", false, 1,
         [&](HttpsSession& s) { return CU::removeRecordingRuleResponses(s, ip, port, admin); }},
        // A removal always opens a connection of its own, also after other requests.
        {"the removal of the assignments", true, 1,
         [&](HttpsSession& s) { return CU::removeRecorderAssignments(s, ip, port, admin); }},
        {"a request over a kept connection", true, 0,
         [&](HttpsSession& s) { return CU::testConnection(s, ip, port, admin); }},
    };
    for (const auto& c : cases) {
        CancelToken token;
        HttpsSession session(token);
        if (c.sessionUsedBefore) {
            // This has to come before the hook is installed. The hook would otherwise run here, on
            // the only thread that could let it go on, and the test would hang.
            ASSERT_EQ(CU::testConnection(session, ip, port, admin).statusCode, 200) << c.what;
        }
        // Taken after the preparing request, so the differences below belong to the cancelled
        // request alone.
        const std::size_t requestsBefore = standin->requests().size();
        const std::size_t connectionsBefore = standin->connectionCount();

        // The two promises hand control back and forth: the first reports that the sending thread
        // has arrived, the second lets it continue. Each can be set only once, so the hook may run
        // only once per round.
        std::promise<void> atRequest;
        std::promise<void> cancelled;
        std::future<void> reached = atRequest.get_future();
        // Shared, because the lambda below captures it by value and a plain future cannot be
        // copied.
        std::shared_future<void> goOn = cancelled.get_future().share();
        session.setBeforeRequest([&atRequest, goOn] {
            atRequest.set_value();
            goOn.wait();
        });
        auto sending = std::async(std::launch::async, [&] { return failureOf([&] { c.send(session); }); });
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        // The cancel has to come before the second promise is set. In the other order the sending
        // thread could write the request before the token is cancelled.
        token.cancel();
        cancelled.set_value();

        EXPECT_EQ(sending.get(), "The request was cancelled") << c.what;
        // The unchanged count is the point of the test: the error text alone would be the same if
        // the server had received the request and only its answer had been given up.
        EXPECT_EQ(standin->requests().size(), requestsBefore) << c.what;
        EXPECT_EQ(standin->connectionCount(), connectionsBefore + c.connectionsOpened) << c.what;
    }
}

} // namespace
} // namespace hvdlk
