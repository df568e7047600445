#pragma once

#include "common/Message.h"

// What the tool tells a technician about a server certificate that failed verification: which check it
// fails, whom it was issued to, its SHA-256 fingerprint, and what to do. The certificate is read from its
// DER form by a small reader of our own, so the same checks run whatever TLS library libcurl uses (OpenSSL
// off Windows, Schannel on Windows); verification itself stays with that library.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk::certificate {

// The parts of one X.509 certificate that the checks and the message need.
struct Facts {
    std::string subjectDer; // the encoded subject name, to tell which certificate issued which
    std::string issuerDer;
    std::int64_t notBefore = 0; // seconds since 1970-01-01 00:00:00 UTC
    std::int64_t notAfter = 0;
    std::vector<std::string> dnsNames;                   // subjectAltName dNSName entries
    std::vector<std::vector<unsigned char>> ipAddresses; // subjectAltName iPAddress entries, 4 or 16 bytes
    std::optional<std::string> commonName;               // the last CN of the subject
};

// Reads a DER certificate; nothing when the bytes are not one.
std::optional<Facts> readDer(std::string_view der);
// The DER bytes of the first certificate in a PEM text; nothing when there is none.
std::optional<std::string> derFromPem(std::string_view pem);

std::array<unsigned char, 32> sha256(std::string_view bytes);
// Upper-case hex pairs joined by ":", the way certificate viewers show fingerprints.
std::string fingerprint(std::string_view der);

// Whether the certificate names `host` (an IP address text or a host name), by the rules TLS clients use:
// the subjectAltName entries of the host's kind, or the common name when there are none; a "*" stands for
// the whole leftmost label of a name.
bool namesHost(const Facts& facts, const std::string& host);

// Whether the certificate may be used for `host`: the system's own SSL policy decides where there is one
// (Windows), and the rules of namesHost only add acceptance where that policy falls short (Wine's takes no IP
// address). So the tool is never stricter about a name than the system is.
bool nameAccepted(const Facts& facts, const std::string& host, bool systemAcceptsName);

// "2025-01-31 12:00:00 UTC".
std::string utcText(std::int64_t seconds);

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
