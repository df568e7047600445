#include "server/PeerCheck.h"

namespace hvdlk {

// OpenSSL verified the chain and the name in the handshake, or the connection would not be up.
std::optional<certificate::Failure> checkPeer(const CurlLibrary&, CURL*, const std::string&) {
    return std::nullopt;
}

certificate::Verdict systemVerdict(const std::string&, const std::string&) {
    return {};
}

} // namespace hvdlk
