#include "server/CertificateNames.h"

#include "common/Address.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hvdlk::certificate {

namespace {

// ---- names ----

std::string lowerWithoutFinalDot(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A "*" matches the whole leftmost label, and only in front of at least two more labels.
bool nameMatches(std::string_view pattern, const std::string& host) {
    const std::string wanted = lowerWithoutFinalDot(pattern);
    if (wanted.rfind("*.", 0) != 0)
        return wanted == host;
    const std::string rest = wanted.substr(1); // ".example.com"
    if (rest.find('.', 1) == std::string::npos || host.size() <= rest.size() ||
        host.compare(host.size() - rest.size(), rest.size(), rest) != 0)
        return false;
    return host.find('.') == host.size() - rest.size();
}

std::string addressText(const std::vector<unsigned char>& bytes) {
    char part[8];
    std::string out;
    if (bytes.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            std::snprintf(part, sizeof part, i ? ".%u" : "%u", bytes[i]);
            out += part;
        }
        return out;
    }
    // The longest run of two or more zero groups is written "::".
    unsigned groups[8];
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    std::size_t bestStart = 8, bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        std::snprintf(part, sizeof part, "%x", groups[i]);
        if (!out.empty() && out.back() != ':')
            out += ':';
        out += part;
    }
    return out;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// The names the certificate was issued for, each said as what it is: a certificate that carries an address as
// a host name must not read as if it carried that address.

} // namespace

std::string namesOf(const Facts& facts) {
    std::vector<std::string> hostNames = facts.dnsNames;
    std::vector<std::string> addresses;
    for (const auto& address : facts.ipAddresses)
        addresses.push_back(addressText(address));
    if (hostNames.empty() && addresses.empty() && facts.commonName) {
        // Without alternative names, clients read the common name as an address when it is one.
        if (ipAddressBytes(*facts.commonName))
            addresses.push_back(*facts.commonName);
        else
            hostNames.push_back(*facts.commonName);
    }
    std::vector<std::string> groups;
    if (!hostNames.empty())
        groups.push_back((hostNames.size() == 1 ? "the host name " : "the host names ") + listed(hostNames));
    if (!addresses.empty())
        groups.push_back((addresses.size() == 1 ? "the IP address " : "the IP addresses ") + listed(addresses));
    return listed(groups);
}

bool namesHost(const Facts& facts, const std::string& host) {
    const bool alternativeNames = !facts.dnsNames.empty() || !facts.ipAddresses.empty();
    if (const auto address = ipAddressBytes(host)) {
        if (alternativeNames)
            return std::find(facts.ipAddresses.begin(), facts.ipAddresses.end(), *address) != facts.ipAddresses.end();
        return facts.commonName && ipAddressBytes(*facts.commonName) == address;
    }
    const std::string name = lowerWithoutFinalDot(host);
    if (alternativeNames)
        return std::any_of(facts.dnsNames.begin(), facts.dnsNames.end(),
                           [&](const std::string& pattern) { return nameMatches(pattern, name); });
    return facts.commonName && nameMatches(*facts.commonName, name);
}

bool nameAccepted(const Facts& facts, const std::string& host, bool systemAcceptsName) {
    return systemAcceptsName || namesHost(facts, host);
}

} // namespace hvdlk::certificate
