// The stand-ins of a Windows test run: stand-in programs (Linux, on loopback) that tests/wine/standins started
// before the tests, each with a control token, driven over their control requests. Their authority is in the
// machine's trusted root certification authorities. The run's state folder holds, per stand-in NAME, NAME.port
// and NAME.token; the pool is unit-1, unit-2 and unit-3 on 127.0.0.1, unit-ip6 on ::1 and wrong-name.

#include "tests/support/StandinFixture.h"
#include "tests/support/RemoteStandin.h"

#include <winsock2.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace hvdlk::test {
namespace {

// Where the run's stand-ins left their ports and tokens: HVDLK_STANDIN_STATE, or the build's own folder.
std::string stateFolder() {
    if (const char* folder = std::getenv("HVDLK_STANDIN_STATE"))
        return folder;
    return HVDLK_STANDIN_STATE;
}

std::string firstLine(const std::string& name) {
    std::ifstream file(stateFolder() + "/" + name);
    std::string line;
    if (!std::getline(file, line))
        throw std::runtime_error("no stand-in state " + name + " in " + stateFolder());
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::mutex poolMutex;
std::set<std::string> inUse;

// One of the pool for as long as it lives, as freshly started.
class PooledStandin : public RemoteStandin {
public:
    PooledStandin(const std::string& name, const std::string& address)
        : RemoteStandin(static_cast<unsigned short>(std::stoi(firstLine(name + ".port"))), firstLine(name + ".token"),
                        address),
          name_(name) {
        reset();
    }
    ~PooledStandin() override {
        std::lock_guard<std::mutex> lock(poolMutex);
        inUse.erase(name_);
    }

private:
    std::string name_;
};

std::unique_ptr<Standin> take(const std::vector<std::string>& names, const std::string& address = "127.0.0.1") {
    std::string chosen;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        for (const auto& name : names)
            if (inUse.insert(name).second) {
                chosen = name;
                break;
            }
    }
    if (chosen.empty())
        throw std::runtime_error("every stand-in of the run is taken");
    return std::make_unique<PooledStandin>(chosen, address);
}

} // namespace

std::unique_ptr<Standin> startStandin(const std::string& address) {
    if (address == "::1")
        return take({"unit-ip6"}, address);
    if (address == "127.0.0.1")
        return take({"unit-1", "unit-2", "unit-3"});
    throw std::invalid_argument("no stand-in of the run listens on " + address);
}

// As Windows writes a name (CertNameToStrW, CERT_X500_NAME_STR).
const std::string WRONG_NAME_SUBJECT = "CN=wrong-host.invalid";

// Driven at localhost, where it shows the trusted certificate (tests/wine/standins): its own, which the client
// under test meets at 127.0.0.1, would refuse the control requests too.
std::unique_ptr<Standin> startWrongNameStandin() {
    return take({"wrong-name"}, "localhost");
}

RefusingPort::RefusingPort() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("cannot start Windows Sockets");
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
        ::WSACleanup();
        throw std::runtime_error("cannot bind a loopback port");
    }
    socket_ = static_cast<std::intptr_t>(s);
    port_ = std::to_string(ntohs(address.sin_port));
}

RefusingPort::~RefusingPort() {
    ::closesocket(static_cast<SOCKET>(socket_));
    ::WSACleanup();
}

} // namespace hvdlk::test
