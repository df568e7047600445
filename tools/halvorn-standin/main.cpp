// halvorn-standin: serves the stand-in of the recording server until SIGINT or SIGTERM.
//
//   halvorn-standin --cert FILE --key FILE --user NAME (--password-file FILE | --password TEXT)
//                   [--bind ADDRESS] [--port N] [--drive TEXT] [--quiet]
//
// Once it listens it prints one line, "listening on https://ADDRESS:PORT", to standard output. Each request
// is logged to standard error as "METHOD TARGET -> STATUS" unless --quiet is given. Prefer --password-file:
// a password on the command line is visible to other users of the machine.

#include "HalvornStandin.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <pthread.h>
#include <string>

namespace {

int usage(const std::string& problem) {
    std::cerr << "halvorn-standin: " << problem << "\n"
              << "usage: halvorn-standin --cert FILE --key FILE --user NAME (--password-file FILE | --password TEXT)\n"
              << "                       [--bind ADDRESS] [--port N] [--drive TEXT] [--quiet]\n";
    return 2;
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
                   option == "--password-file" || option == "--bind" || option == "--port" || option == "--drive") {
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

    hvdlk::standin::StandinOptions options;
    options.certificateFile = values["--cert"];
    options.keyFile = values["--key"];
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

    // Every thread inherits the blocked signals, so only the sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        hvdlk::standin::HalvornStandin standin(options);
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
