#pragma once

#include "common/Message.h"
#include "common/Sha256.h"
#include "server/CertificateNames.h"
#include "server/Der.h"
#include "server/Pem.h"

// What the tool tells a technician about a server certificate that failed verification: which check it
// fails, whom it was issued to, its SHA-256 fingerprint, and what to do. The certificate is read from its
// DER form by a small reader of our own (Der.h), so the same checks run whatever TLS library libcurl uses
// (OpenSSL off Windows, Schannel on Windows); verification itself stays with that library.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk::certificate {

// "2025-01-31 12:00:00 UTC".
std::string utcText(std::int64_t seconds);
// Upper-case hex pairs of the SHA-256 joined by ":", the way certificate viewers show fingerprints.
std::string fingerprint(std::string_view der);

// A certificate the server presented, as the TLS library describes it.
struct Presented {
    std::string subject; // in the library's words
    std::string der;
};

// Of the certificates a server presented (its own and those it sent along, in any order), its own: the one
// that issued none of the others. Nothing when none of them can be read.
std::optional<std::size_t> serverCertificate(const std::vector<Presented>& presented);

// What is known of a certificate besides what it says itself.
struct Verdict {
    // The TLS library said the certificate failed verification.
    bool verificationFailed = false;
    // The system's own SSL policy accepts the certificate for the host (Windows; never off Windows, where the
    // rules of namesHost are those of the TLS library).
    bool systemAcceptsName = false;
    // The authority that issued it has revoked it.
    bool revoked = false;
};

// The text of a failed verification of `server` for `host` at time `now`, or nothing when the certificate
// shows no fault and the library did not say it failed verification: then the failure was something else,
// and the library's own text says more.
std::optional<std::string> failureText(const Presented& server, const std::string& host, std::int64_t now,
                                       const Verdict& verdict);

// The same failure with its message code: the first fault it names (revoked, expired or not valid yet, issued
// for another name, not trusted).
struct Failure {
    Msg code;
    std::string text;
};
std::optional<Failure> failureOf(const Presented& server, const std::string& host, std::int64_t now,
                                 const Verdict& verdict);

} // namespace hvdlk::certificate
