#pragma once

// A check of the server's certificate against the machine's own trust store, made once the connection is up
// and before a request (and so any credential) goes over it. Off Windows, OpenSSL has made exactly this check
// during the handshake and there is nothing more to do. On Windows it repeats Schannel's check through the
// certificate chain engine, so that a Schannel that left the certificate unchecked (Wine's does) still sends
// nothing to a server the machine does not trust.

#include "server/Certificate.h"
#include "server/CurlLibrary.h"

#include <optional>
#include <string>

namespace hvdlk {

// Nothing when the server of `easy`'s connection may be talked to as `host`; otherwise the text that says why
// not, as the failed handshake's would.
std::optional<certificate::Failure> checkPeer(const CurlLibrary& curl, CURL* easy, const std::string& host);

// What the system's own certificate policy says of the certificate `der` for `host`: whether it accepts the
// certificate's names for the host, and whether it knows the certificate to be revoked (from what the system
// has already fetched; nothing is fetched for this). Off Windows it says nothing: OpenSSL's name rules are
// those of Certificate.h, and it checks no revocation here.
certificate::Verdict systemVerdict(const std::string& der, const std::string& host);

} // namespace hvdlk
