#pragma once

// Which hosts a certificate names, by the rules TLS clients use.

#include "server/Der.h"

#include <string>

namespace hvdlk::certificate {

// The names a certificate was issued for, in words: "the host names a and b, the IP address c".
std::string namesOf(const Facts& facts);

// Whether the certificate names `host` (an IP address text or a host name), by the rules TLS clients use:
// the subjectAltName entries of the host's kind, or the common name when there are none; a "*" stands for
// the whole leftmost label of a name.
bool namesHost(const Facts& facts, const std::string& host);

// Whether the certificate may be used for `host`: the system's own SSL policy decides where there is one
// (Windows), and the rules of namesHost only add acceptance where that policy falls short (Wine's takes no IP
// address). So the tool is never stricter about a name than the system is.
bool nameAccepted(const Facts& facts, const std::string& host, bool systemAcceptsName);

} // namespace hvdlk::certificate
