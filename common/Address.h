#pragma once

#include "common/Message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk {

// An IPv4 address in dotted-decimal form ("192.168.0.10"), without leading zeros.
bool isIpv4Address(std::string_view text);
// An IPv6 address in its standard text form ("fe80::1", "::ffff:10.0.0.1"), without a zone.
bool isIpv6Address(std::string_view text);
// Either of the two, exactly as typed: no host names, no surrounding blanks.
bool isIpAddress(std::string_view text);
// One or more ASCII decimal digits and nothing else.
bool isDigitsOnly(std::string_view text);
// One or more ASCII letters, digits, hyphens, underscores and dots and nothing else, in labels that are not
// empty (one dot may end it), whose last label is not a number: a text that can only name a host, never carry a user
// name, a port or a path into a URL, and that no resolver reads as an address in another form ("192.168.001.010",
// "10.1", "0x7f.1").
bool isHostName(std::string_view text);
// The bytes of an address that isIpAddress accepts: 4 for IPv4, 16 for IPv6 (in network order).
std::optional<std::vector<unsigned char>> ipAddressBytes(std::string_view text);

// Why the address and port fields cannot name a server, in the words the window shows (the port is judged
// first): an address must be an IP address, or with hostNames also a host name. Nothing when both will do.
struct SiteRefusal {
    Msg code; // Msg::InvalidPort or Msg::InvalidAddress
    std::string text;
};
std::optional<SiteRefusal> siteRefusal(const std::string& ip, const std::string& port, bool hostNames);

} // namespace hvdlk
