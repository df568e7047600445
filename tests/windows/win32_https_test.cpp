// The HTTPS client as the Windows executable has it, libcurl over Schannel, against the recording server's
// stand-ins on loopback, whose authority the machine trusts through its root store (tests/wine/standins).

#include "common/OperationError.h"
#include "server/HttpsSession.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace hvdlk {
namespace {

const std::string STATE = HVDLK_STANDIN_STATE;

std::string port(const std::string& name) {
    std::ifstream file(STATE + "/" + name + ".port");
    std::string port;
    if (!std::getline(file, port))
        ADD_FAILURE() << "no port of the stand-in " << name << " in " << STATE;
    return port;
}

// What the stand-in logged: a line for every request that reached it.
std::string requestsSeenBy(const std::string& name) {
    return win32::test::readFile(STATE + "/" + name + ".out");
}

TEST(SchannelTrust, ARecorderWhoseAuthorityTheMachineTrustsIsReachedAtEitherLoopbackAddress) {
    for (const auto& [name, host] : {std::pair{"trusted", "127.0.0.1"}, std::pair{"trusted-ip6", "[::1]"}}) {
        HttpsSession session;
        const ServerResponse answer =
            session.send(HttpsSession::Method::Get, "https://" + std::string(host) + ":" + port(name) + "/system", {});
        // No credentials: the stand-in answers, and refuses.
        EXPECT_EQ(answer.statusCode, 401) << name;
        EXPECT_THAT(requestsSeenBy(name), ::testing::HasSubstr("GET /system -> 401")) << name;
    }
}

// Windows' SSL policy judges the name; a certificate it accepts for the address (here one that carries the
// address as a host name) reaches the recorder, however the tool's own rules would judge it.
TEST(SchannelTrust, ANameTheSystemsPolicyAcceptsIsAccepted) {
    HttpsSession session;
    const ServerResponse answer =
        session.send(HttpsSession::Method::Get, "https://127.0.0.1:" + port("ip-as-dns-name") + "/system", {});
    EXPECT_EQ(answer.statusCode, 401);
    EXPECT_THAT(requestsSeenBy("ip-as-dns-name"), ::testing::HasSubstr("GET /system -> 401"));
}

TEST(SchannelTrust, ACertificateThatFailsACheckEndsTheRequestBeforeItIsSent) {
    const struct {
        std::string name;
        std::string says;
    } cases[] = {
        {"untrusted", "The recorder's certificate is not trusted"},
        {"impostor", "The recorder's certificate is not trusted"},
        {"wrong-host", "The recorder's certificate was not issued for the IP address 127.0.0.1"},
        {"expired", "The recorder's certificate has expired"},
    };
    for (const auto& c : cases) {
        HttpsSession session;
        try {
            session.send(HttpsSession::Method::Get, "https://127.0.0.1:" + port(c.name) + "/system",
                         {{"X-Lumora-User", "YWRtaW4="}});
            ADD_FAILURE() << c.name << ": the request went through";
        } catch (const OperationError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.says)) << c.name;
            EXPECT_THAT(error.what(), ::testing::HasSubstr("SHA-256")) << c.name;
        }
        EXPECT_THAT(requestsSeenBy(c.name), ::testing::Not(::testing::HasSubstr("/system"))) << c.name;
    }
}

} // namespace
} // namespace hvdlk
