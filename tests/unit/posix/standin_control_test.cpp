// The stand-in program driven over its control requests, as the Windows tests drive it from under Wine: what
// the program records and is told reaches the other process whole.

#include "server/ConnectionUtil.h"
#include "server/HttpsSession.h"
#include "tests/support/Failure.h"
#include "tests/support/RemoteStandin.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/posix/InProcessStandin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace hvdlk {
namespace {

namespace CU = ConnectionUtil;
using ::testing::HasSubstr;

// The program on a free port of 127.0.0.1 with the build's certificates and a control token, for as long as the
// object lives.
class StandinProgram {
public:
    // Returns only once the child has printed its first line, so the port is known and a test can
    // connect as soon as the object exists. Each failure on the way ends in a runtime_error.
    explicit StandinProgram(const test::TempSystemRoot& folder) {
        const std::string token = folder.root() + "/token";
        const std::string password = folder.root() + "/password";
        // The streams are temporaries that close at the end of their statements, so both files are
        // completely written before the child is started and opens them.
        std::ofstream(token) << TOKEN << "\n";
        std::ofstream(password) << test::STANDIN_ADMIN_PASSWORD << "\n";
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("no pipe");
        // If the exec fails, the child leaves through _exit(127), which runs none of the
        // destructors and exit handlers it inherited from the test process. The parent then reads
        // an empty line and throws below.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execl(HVDLK_STANDIN_PROGRAM, HVDLK_STANDIN_PROGRAM, "--cert",
                    (test::STANDIN_CERTS + "/server.pem").c_str(), "--key",
                    (test::STANDIN_CERTS + "/server.key").c_str(), "--user", test::STANDIN_ADMIN.c_str(),
                    "--password-file", password.c_str(), "--control-token-file", token.c_str(), "--quiet",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "listening on https://127.0.0.1:PORT"
        std::string line;
        // Reading byte by byte stops right at the line end. The loop also ends when the child dies
        // early, but only because the parent has closed its own copy of the write end; with that
        // open, read would wait forever.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        const auto colon = line.rfind(':');
        if (line.rfind("listening on https://", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("the stand-in did not start: " + line);
        port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    }
    // Waiting after the signal reaps the child, so it has ended before the fixture goes on to
    // destroy the folder with its token and password files.
    ~StandinProgram() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    unsigned short port() const { return port_; }

    static inline const std::string TOKEN = "0123456789abcdef";

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

// The order of the members matters, since they are initialized from top to bottom: the program
// needs the folder, and the control client and the port text need the running program.
class StandinControl : public ::testing::Test {
protected:
    test::TempSystemRoot folder;
    test::TrustFile trust{test::STANDIN_CERTS + "/ca.pem"};
    StandinProgram program{folder};
    test::RemoteStandin standin{program.port(), StandinProgram::TOKEN};
    const std::string port = std::to_string(program.port());
    const Headers admin = CU::ResourceHeaders(test::STANDIN_ADMIN, test::STANDIN_ADMIN_PASSWORD);

    void provision(const std::string& role, const std::string& user) {
        HttpsSession session;
        const auto [answer, roleId] = CU::createAddRoleRequest(session, "127.0.0.1", port, admin, role);
        CU::createAddUserRequest(session, "127.0.0.1", port, admin, user, "user-password", true, roleId);
    }
};

TEST_F(StandinControl, WhatTheServerRecordedAndMadeComesBackWhole) {
    standin.setNextRoleId(40);
    standin.addUser("existing", "old password");
    provision("role", "bridge");

    const auto requests = standin.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/system");
    // The field is asked for in lower case although the client sends it as X-Lumora-User, so the
    // lookup has to ignore case on this side of the control requests too.
    EXPECT_EQ(requests[0].header("x-lumora-user"), "YWRtaW4=");
    EXPECT_NE(requests[1].body.find("\"role\""), std::string::npos) << requests[1].body;
    ASSERT_EQ(standin.roles().size(), 1u);
    EXPECT_EQ(standin.roles()[0].id, 40);
    EXPECT_EQ(standin.roles()[0].name, "role");
    EXPECT_FALSE(standin.roles()[0].privileges.empty());
    const auto users = standin.users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].name, "existing");
    // A user added through the control request has no role, and that has to arrive as an absent
    // value, not as an empty text.
    EXPECT_EQ(users[0].roleId, std::nullopt);
    EXPECT_EQ(users[1].name, "bridge");
    EXPECT_EQ(users[1].password, "user-password");
    EXPECT_EQ(users[1].roleId, "40");
    // The provisioning's one connection; the control requests' own are not counted.
    EXPECT_EQ(standin.connectionCount(), 1u);

    standin.reset();
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_TRUE(standin.users().empty());
}

TEST_F(StandinControl, AnswerChangesAndHoldsAreCarriedOut) {
    standin::AnswerChange change;
    change.status = 500;
    change.extraHeaders = {{"X-Extra", "1"}};
    change.body = "broken";
    // Only the second request for the path is changed. The first one below still gets 200, which
    // shows that the count is carried over as well as the change.
    standin.changeAnswer("/system", 2, change);
    HttpsSession session;
    const std::string system = CU::baseUrl("127.0.0.1", port) + "/system";
    EXPECT_EQ(session.send(HttpsSession::Method::Get, system, admin).statusCode, 200);
    const ServerResponse changed = session.send(HttpsSession::Method::Get, system, admin);
    EXPECT_EQ(changed.statusCode, 500);
    EXPECT_EQ(changed.body, "broken");

    standin.setRoleIdForm(standin::RoleIdForm::Missing);
    EXPECT_EQ(test::failureOf([&] { provision("role", "user"); }), "The server's role resource has no id");

    // The count starts at this call: "/system" has already been asked for three times, and 1 still
    // means the next request.
    standin.dropAnswer("/system", 1);
    EXPECT_THAT(test::failureOf([&] {
                    HttpsSession fresh;
                    CU::testConnection(fresh, "127.0.0.1", port, admin);
                }),
                HasSubstr("Empty reply from server"));

    standin.holdRequests("/system/5.11/gc/remove_recorder_assignments");
    // The removal blocks until it is released, so it needs a thread of its own while this one
    // waits for the hold and then lifts it.
    auto removal = std::async(std::launch::async, [&] {
        HttpsSession other;
        return CU::removeRecorderAssignments(other, "127.0.0.1", port, admin).statusCode;
    });
    EXPECT_TRUE(standin.waitUntilHeld());
    standin.releaseHeld();
    EXPECT_EQ(removal.get(), 204);
}

TEST_F(StandinControl, AWrongTokenIsRefused) {
    // Building the client with a wrong token does not fail; the refusal shows with the first
    // control request.
    test::RemoteStandin stranger(program.port(), "not the token");
    EXPECT_THAT(test::failureOf([&] { stranger.reset(); }), HasSubstr("403"));
}

} // namespace
} // namespace hvdlk
