#pragma once

// A small reader of X.509 certificates in their DER form: the parts the tool's checks and messages need.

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

} // namespace hvdlk::certificate
