// halvorn-standin: serves the stand-in of the recording server until SIGINT or SIGTERM.
//
//   halvorn-standin --cert FILE --key FILE --user NAME (--password-file FILE | --password TEXT)
//                   [--bind ADDRESS] [--port N] [--drive TEXT] [--control-token-file FILE]
//                   [--control-cert FILE --control-key FILE] [--quiet]
//
// With --control-token-file, a test in another process (the Windows tests under Wine) can drive it over the same
// connection as the client: requests under /standin/ that carry the file's first line in X-Standin-Control are
// answered here, never recorded or served as the server's (others under /standin/ get 403). StandinControl.h
// lists them. With --control-cert and --control-key, a client that names (through SNI) a host that certificate
// was issued for gets it instead of --cert: the test reaches a stand-in whose own certificate it refuses (one for
// another name, say) at localhost, while the client under test still meets --cert at 127.0.0.1.
//
// Once it listens it prints one line, "listening on https://ADDRESS:PORT", to standard output. Each request
// is logged to standard error as "METHOD TARGET -> STATUS" unless --quiet is given. Prefer --password-file:
// a password on the command line is visible to other users of the machine.

#include "HalvornStandin.h"
#include "StandinControl.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <strings.h>

namespace {

int usage(const std::string& problem) {
    std::cerr << "halvorn-standin: " << problem << "\n"
              << "usage: halvorn-standin --cert FILE --key FILE --user NAME (--password-file FILE | --password TEXT)\n"
              << "                       [--bind ADDRESS] [--port N] [--drive TEXT] [--control-token-file FILE]\n"
              << "                       [--control-cert FILE --control-key FILE] [--quiet]\n";
    return 2;
}

using hvdlk::standin::HttpRequest;
using hvdlk::standin::HttpResponse;
using nlohmann::ordered_json;

HttpResponse json(const ordered_json& body) {
    return HttpResponse{200, {{"Content-Type", "application/json"}}, body.dump()};
}

// A control request of a test, or nothing for a request to the server itself.
std::optional<HttpResponse> control(const HttpRequest& request, const std::string& token,
                                    hvdlk::standin::HalvornStandin& standin) {
    namespace control = hvdlk::standin::control;
    if (request.target.compare(0, control::PREFIX.size(), control::PREFIX) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> given;
    for (const auto& [name, value] : request.headers) {
        if (name.size() == control::TOKEN_FIELD.size() &&
            strncasecmp(name.c_str(), control::TOKEN_FIELD.c_str(), name.size()) == 0) {
            given = value;
        }
    }
    if (given != token) {
        return HttpResponse{403, {}, "Control refused\n"};
    }
    const std::string target = request.target.substr(control::PREFIX.size());
    const bool post = request.method == "POST";
    const std::string hold = "hold?path=";
    try {
        if (post && target == "reset") {
            standin.reset();
            return json({{"reset", true}});
        }
        if (!post && target == "requests") {
            return json(control::listToJson(standin.requests()));
        }
        if (!post && target == "roles") {
            return json(control::listToJson(standin.roles()));
        }
        if (!post && target == "users") {
            return json(control::listToJson(standin.users()));
        }
        if (!post && target == "connections") {
            return json({{"count", standin.connectionCount()}});
        }
        if (post && target == "next-role-id") {
            standin.setNextRoleId(ordered_json::parse(request.body).at("id").get<long long>());
            return json({{"set", true}});
        }
        if (post && target == "role-id-form") {
            standin.setRoleIdForm(control::formFromName(ordered_json::parse(request.body).at("form")));
            return json({{"set", true}});
        }
        if (post && target == "add-user") {
            const ordered_json user = ordered_json::parse(request.body);
            standin.addUser(user.at("name").get<std::string>(), user.at("password").get<std::string>());
            return json({{"added", true}});
        }
        if (post && target == "change-answer") {
            const ordered_json change = ordered_json::parse(request.body);
            standin.changeAnswer(change.at("path").get<std::string>(), change.at("nth").get<int>(),
                                 control::changeFromJson(change.at("change")));
            return json({{"set", true}});
        }
        if (post && target.compare(0, hold.size(), hold) == 0) {
            standin.holdRequests(target.substr(hold.size()));
            return json({{"holding", true}});
        }
        if (!post && target == "held") {
            return json({{"held", standin.waitUntilHeld()}});
        }
        if (post && target == "release") {
            standin.releaseHeld();
            return json({{"released", true}});
        }
    } catch (const std::exception& error) {
        return HttpResponse{400, {}, std::string("Bad control request: ") + error.what() + "\n"};
    }
    return HttpResponse{404, {}, "No such control\n"};
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quiet") {
            quiet = true;
        } else if (option == "--cert" || option == "--key" || option == "--user" || option == "--password" ||
                   option == "--password-file" || option == "--bind" || option == "--port" || option == "--drive" ||
                   option == "--control-token-file" || option == "--control-cert" || option == "--control-key") {
            if (i + 1 >= argc) {
                return usage(option + " needs a value");
            }
            values[option] = argv[++i];
        } else {
            return usage("unknown option " + option);
        }
    }
    for (const char* required : {"--cert", "--key", "--user"}) {
        if (values.count(required) == 0) {
            return usage(std::string(required) + " is required");
        }
    }

    if (values.count("--control-cert") != values.count("--control-key")) {
        return usage("--control-cert and --control-key go together");
    }

    hvdlk::standin::StandinOptions options;
    options.certificateFile = values["--cert"];
    options.keyFile = values["--key"];
    options.namedCertificateFile = values["--control-cert"];
    options.namedKeyFile = values["--control-key"];
    options.adminUser = values["--user"];
    if (values.count("--password-file")) {
        std::ifstream file(values["--password-file"]);
        if (!file || !std::getline(file, options.adminPassword)) {
            return usage("cannot read the password file");
        }
    } else if (values.count("--password")) {
        options.adminPassword = values["--password"];
    } else {
        return usage("--password-file or --password is required");
    }
    if (options.adminPassword.empty()) {
        return usage("the password must not be empty");
    }
    if (values.count("--bind")) {
        options.bindAddress = values["--bind"];
    }
    if (values.count("--port")) {
        char* end = nullptr;
        const long port = std::strtol(values["--port"].c_str(), &end, 10);
        if (*end != '\0' || port < 0 || port > 65535) {
            return usage("--port needs a number from 0 to 65535");
        }
        options.port = static_cast<unsigned short>(port);
    }
    if (values.count("--drive")) {
        options.collectionAnswer = "  " + values["--drive"] + "\r\n";
    }
    if (!quiet) {
        options.log = [](const std::string& line) { std::cerr << line << std::endl; };
    }

    hvdlk::standin::HalvornStandin* running = nullptr;
    if (values.count("--control-token-file")) {
        std::string token;
        std::ifstream file(values["--control-token-file"]);
        if (!file || !std::getline(file, token) || token.empty()) {
            return usage("cannot read the control token file");
        }
        options.intercept = [token, &running](const hvdlk::standin::HttpRequest& request) {
            return control(request, token, *running);
        };
    }

    // Every thread inherits the blocked signals, so only the sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        hvdlk::standin::HalvornStandin standin(options);
        running = &standin;
        standin.start();
        const bool ipv6 = options.bindAddress.find(':') != std::string::npos;
        std::cout << "listening on https://" << (ipv6 ? "[" + options.bindAddress + "]" : options.bindAddress) << ":"
                  << standin.port() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        standin.stop();
    } catch (const std::exception& error) {
        std::cerr << "halvorn-standin: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
