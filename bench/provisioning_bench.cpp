// The ten provisioning requests of the Configuration command (a role with three privileges, then a user
// linked to it) over TLS on loopback against the recording server's stand-in, against the curl command
// line making the same ten requests one by one.

#include "HalvornStandin.h"
#include "bench/BenchSupport.h"
#include "server/ConnectionUtil.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace CU = hvdlk::ConnectionUtil;
using hvdlk::bench::runChild;
using nlohmann::json;
// Bodies keep their members in the order the tool sends them.
using Body = nlohmann::ordered_json;

const std::string CERTS = HV_STANDIN_TEST_CERTS;
const std::string ADMIN = "admin";
const std::string ADMIN_PASSWORD = "bench-admin-password";
const std::string IP = "127.0.0.1";

struct Server {
    std::unique_ptr<hvdlk::standin::HalvornStandin> standin;
    std::string port;
    hvdlk::Headers headers = CU::ResourceHeaders(ADMIN, ADMIN_PASSWORD);

    Server() {
        ::setenv("SSL_CERT_FILE", (CERTS + "/ca.pem").c_str(), 1);
        hvdlk::standin::StandinOptions options;
        options.bindAddress = IP;
        options.certificateFile = CERTS + "/server.pem";
        options.keyFile = CERTS + "/server.key";
        options.adminUser = ADMIN;
        options.adminPassword = ADMIN_PASSWORD;
        standin = std::make_unique<hvdlk::standin::HalvornStandin>(options);
        standin->start();
        port = std::to_string(standin->port());
    }
};

// Built on the first call and then shared by both benchmarks. Each calls it before its timed loop,
// so starting the server is in neither measurement.
Server& server() {
    static Server instance;
    return instance;
}

// Names must be new to the server on every round, also across the benchmark's repeated runs.
int nextRound() {
    // Both benchmarks draw from this one counter and nothing resets it, so a repeated run goes on
    // with, say, 8 after 7 instead of reusing a name.
    static int round = 0;
    return ++round;
}

// The session is created inside the loop, so each round also pays for setting up and closing its
// own session, while the requests of one round share it.
void Provisioning_oneSession(benchmark::State& state) {
    Server& s = server();
    for (auto _ : state) {
        const int round = nextRound();
        hvdlk::HttpsSession session;
        const auto [answer, roleId] =
            CU::createAddRoleRequest(session, IP, s.port, s.headers, "Bridge role " + std::to_string(round));
        CU::createAddUserRequest(session, IP, s.port, s.headers, "bridge-" + std::to_string(round), "bench-user-pw",
                                 true, roleId);
    }
}

// One request through a curl process of its own; the answer's head and body.
struct CurlAnswer {
    int status = 0;
    std::string head;
    json body;
};

class CurlClient {
public:
    explicit CurlClient(const std::string& headerFile) : headerFile_(headerFile) {}

    // Runs curl to its end and takes its output apart. Anything but a 2xx answer throws, so a
    // failed request ends the run instead of being timed as a quick success.
    CurlAnswer send(const std::string& method, const std::string& path, const std::string& body = {}) const {
        std::vector<std::string> arguments = {"curl", "-sS",  "-i", "--cacert",       CERTS + "/ca.pem",
                                              "-X",   method, "-H", "@" + headerFile_};
        if (!body.empty()) {
            arguments.push_back("--data-binary");
            arguments.push_back(body);
        }
        arguments.push_back("https://" + IP + ":" + server().port + path);
        const std::string output = runChild(arguments, true).output;
        // With -i curl prints the head before the body, and the first empty line parts the two.
        // The four characters of that mark belong to neither.
        const std::size_t split = output.find("\r\n\r\n");
        if (split == std::string::npos)
            throw std::runtime_error("curl gave no answer for " + method + " " + path);
        CurlAnswer answer;
        answer.head = output.substr(0, split);
        // In "HTTP/1.1 201 Created" the first space is at index 8, so the three characters from
        // index 9 give 201.
        answer.status = std::stoi(answer.head.substr(answer.head.find(' ') + 1, 3));
        if (answer.status < 200 || answer.status > 299)
            throw std::runtime_error(method + " " + path + " answered " + std::to_string(answer.status));
        const std::string content = output.substr(split + 4);
        // An empty text is not valid JSON and parsing it would throw, so an answer without a body
        // becomes a null value.
        answer.body = content.empty() ? json() : json::parse(content);
        return answer;
    }

    // Gives back what the server wrote after "Location: ". Callers hand it to send, which puts
    // scheme, host and port in front, so it has to be a path.
    static std::string location(const CurlAnswer& answer) {
        const std::size_t at = answer.head.find("\r\nLocation: ");
        if (at == std::string::npos)
            throw std::runtime_error("no Location in the answer");
        // The searched text is 12 characters long, counting its leading CR LF. If the field is the
        // last of the head, no line end follows it, and the oversized length makes substr stop at
        // the end of the head.
        const std::size_t from = at + 12;
        return answer.head.substr(from, answer.head.find("\r\n", from) - from);
    }

private:
    std::string headerFile_;
};

void Provisioning_curl(benchmark::State& state) {
    Server& s = server();
    hvdlk::bench::TempFolder folder("hvdlk-bench-curl");
    // The same header fields as the tool's, given to curl in a file so that they are not on its command line.
    std::string fields;
    // One "name: value" line for each field, the form curl reads from a file given as -H @file.
    for (const auto& [name, value] : s.headers)
        fields += name + ": " + value + "\n";
    const std::string headerFile = folder.path() + "/headers";
    hvdlk::bench::writeWholeFile(headerFile, fields);
    const CurlClient curl(headerFile);
    for (auto _ : state) {
        const int round = nextRound();
        // Paths are taken from the links in the server's answers. One round is two GETs of
        // /system, a POST and a GET each for role and user, three privileges and the final link:
        // ten processes.
        const std::string rolesPath = curl.send("GET", "/system").body["_links"]["/kelvra/rel/roles"];
        const CurlAnswer created = curl.send(
            "POST", rolesPath, Body{{"_type", "NewRole"}, {"name", "Curl role " + std::to_string(round)}}.dump());
        const CurlAnswer role = curl.send("GET", CurlClient::location(created));
        // dump turns the id into JSON text, so a numeric id 7 becomes the string "7" that the last
        // request sends as its value.
        const std::string roleId = role.body["id"].dump();
        const std::string privilegesPath = role.body["_links"]["/kelvra/rel/privileges"];
        for (const char* permission : CU::BRIDGE_PERMISSIONS)
            curl.send("POST", privilegesPath, Body{{"_type", "NewPrivilege"}, {"permission", permission}}.dump());
        const std::string usersPath = curl.send("GET", "/system").body["_links"]["/kelvra/rel/users"];
        const CurlAnswer user = curl.send("POST", usersPath,
                                          Body{{"_type", "NewUser"},
                                               {"name", "curl-" + std::to_string(round)},
                                               {"password", "bench-user-pw"},
                                               {"bypass_ldap", "True"}}
                                              .dump());
        const std::string authPath = curl.send("GET", CurlClient::location(user)).body["_links"]["/kelvra/rel/auth"];
        curl.send("POST", authPath, Body{{"_type", "Resource.String"}, {"value", roleId}}.dump());
    }
}

} // namespace

// Real time is what counts here: the curl variant does its work in child processes, whose
// processor time is not part of this process's own.
BENCHMARK(Provisioning_oneSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Provisioning_curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
