#include "server/Certificate.h"

#include "common/Address.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hvdlk::certificate {

namespace {

// ---- DER ----

constexpr unsigned char SEQUENCE = 0x30;
constexpr unsigned char SET = 0x31;
constexpr unsigned char INTEGER = 0x02;
constexpr unsigned char OBJECT_ID = 0x06;
constexpr unsigned char BOOLEAN = 0x01;
constexpr unsigned char OCTET_STRING = 0x04;
constexpr unsigned char UTC_TIME = 0x17;
constexpr unsigned char GENERALIZED_TIME = 0x18;
constexpr unsigned char VERSION = 0xA0;    // [0] EXPLICIT
constexpr unsigned char EXTENSIONS = 0xA3; // [3] EXPLICIT
constexpr unsigned char DNS_NAME = 0x82;   // [2] IMPLICIT IA5String
constexpr unsigned char IP_ADDRESS = 0x87; // [7] IMPLICIT OCTET STRING

const std::string_view SUBJECT_ALT_NAME = "\x55\x1d\x11"; // 2.5.29.17
const std::string_view COMMON_NAME = "\x55\x04\x03";      // 2.5.4.3

struct Element {
    unsigned char tag = 0;
    std::string_view content;
    std::string_view whole;
};

// Takes one element off the front of `in`; false when what is there is not a complete one.
bool take(std::string_view& in, Element& out) {
    if (in.size() < 2)
        return false;
    const auto tag = static_cast<unsigned char>(in[0]);
    if ((tag & 0x1F) == 0x1F) // tag numbers above 30 never occur in a certificate
        return false;
    const auto first = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    std::size_t length = first;
    if (first & 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count) // no indefinite lengths in DER
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += count;
    }
    if (in.size() - header < length)
        return false;
    out.tag = tag;
    out.content = in.substr(header, length);
    out.whole = in.substr(0, header + length);
    in.remove_prefix(header + length);
    return true;
}

bool take(std::string_view& in, unsigned char tag, Element& out) {
    return take(in, out) && out.tag == tag;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime "YYYYMMDDHHMMSSZ", the only forms a certificate may use.
std::optional<std::int64_t> readTime(const Element& time) {
    const std::string_view text = time.content;
    const std::size_t yearDigits = time.tag == UTC_TIME ? 2 : time.tag == GENERALIZED_TIME ? 4 : 0;
    if (yearDigits == 0 || text.size() != yearDigits + 11 || text.back() != 'Z')
        return std::nullopt;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = 0; i < digits; ++i)
            value = value * 10 + static_cast<unsigned>(text[at + i] - '0');
        return value;
    };
    std::int64_t year = number(0, yearDigits);
    if (yearDigits == 2)
        year += year < 50 ? 2000 : 1900;
    const unsigned month = number(yearDigits, 2), day = number(yearDigits + 2, 2);
    const unsigned hour = number(yearDigits + 4, 2), minute = number(yearDigits + 6, 2),
                   second = number(yearDigits + 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

void readSubjectAltNames(std::string_view extensionValue, Facts& facts) {
    Element names;
    if (!take(extensionValue, SEQUENCE, names))
        return;
    std::string_view rest = names.content;
    Element name;
    while (take(rest, name)) {
        if (name.tag == DNS_NAME)
            facts.dnsNames.emplace_back(name.content);
        else if (name.tag == IP_ADDRESS && (name.content.size() == 4 || name.content.size() == 16))
            facts.ipAddresses.emplace_back(name.content.begin(), name.content.end());
    }
}

void readExtensions(std::string_view explicitExtensions, Facts& facts) {
    Element list;
    if (!take(explicitExtensions, SEQUENCE, list))
        return;
    std::string_view rest = list.content;
    Element extension;
    while (take(rest, SEQUENCE, extension)) {
        std::string_view parts = extension.content;
        Element id, value;
        if (!take(parts, OBJECT_ID, id) || !take(parts, value))
            continue;
        if (value.tag == BOOLEAN && !take(parts, value)) // the critical flag
            continue;
        if (value.tag == OCTET_STRING && id.content == SUBJECT_ALT_NAME)
            readSubjectAltNames(value.content, facts);
    }
}

// The last common name of a subject, when it is one of the string types that hold plain text.
std::optional<std::string> lastCommonName(std::string_view subject) {
    std::optional<std::string> found;
    Element relative;
    while (take(subject, SET, relative)) {
        std::string_view attributes = relative.content;
        Element attribute;
        while (take(attributes, SEQUENCE, attribute)) {
            std::string_view parts = attribute.content;
            Element type, value;
            if (!take(parts, OBJECT_ID, type) || !take(parts, value) || type.content != COMMON_NAME)
                continue;
            // UTF8String, PrintableString, T61String, IA5String
            if (value.tag == 0x0C || value.tag == 0x13 || value.tag == 0x14 || value.tag == 0x16)
                found = std::string(value.content);
        }
    }
    return found;
}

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

// ---- SHA-256 (FIPS 180-4) ----

constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void compress(std::uint32_t state[8], const unsigned char block[64]) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                  h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + ROUND_CONSTANTS[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

std::optional<Facts> readDer(std::string_view der) {
    Element certificate, tbs, element;
    if (!take(der, SEQUENCE, certificate) || !der.empty())
        return std::nullopt;
    std::string_view body = certificate.content;
    if (!take(body, SEQUENCE, tbs))
        return std::nullopt;
    std::string_view fields = tbs.content;
    if (!take(fields, element))
        return std::nullopt;
    if (element.tag == VERSION && !take(fields, element))
        return std::nullopt;
    Element algorithm, issuer, validity, subject, publicKey;
    if (element.tag != INTEGER || !take(fields, SEQUENCE, algorithm) || !take(fields, SEQUENCE, issuer) ||
        !take(fields, SEQUENCE, validity) || !take(fields, SEQUENCE, subject) || !take(fields, SEQUENCE, publicKey))
        return std::nullopt;

    Facts facts;
    facts.issuerDer = std::string(issuer.whole);
    facts.subjectDer = std::string(subject.whole);
    std::string_view times = validity.content;
    Element from, until;
    if (!take(times, from) || !take(times, until))
        return std::nullopt;
    const auto notBefore = readTime(from);
    const auto notAfter = readTime(until);
    if (!notBefore || !notAfter)
        return std::nullopt;
    facts.notBefore = *notBefore;
    facts.notAfter = *notAfter;
    facts.commonName = lastCommonName(subject.content);
    while (take(fields, element)) {
        if (element.tag == EXTENSIONS)
            readExtensions(element.content, facts);
    }
    return facts;
}

std::optional<std::string> derFromPem(std::string_view pem) {
    static const std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
    static const std::string_view END = "-----END CERTIFICATE-----";
    static const std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t begin = pem.find(BEGIN);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = pem.find(END, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string der;
    unsigned long bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : pem.substr(begin + BEGIN.size(), end - begin - BEGIN.size())) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const std::size_t value = ALPHABET.find(c);
        if (value == std::string_view::npos || padded)
            return std::nullopt;
        bits = (bits << 6) | value;
        if (++count == 4) {
            der += static_cast<char>(bits >> 16 & 0xFF);
            der += static_cast<char>(bits >> 8 & 0xFF);
            der += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 1)
        return std::nullopt;
    if (count == 2)
        der += static_cast<char>(bits >> 4 & 0xFF);
    if (count == 3) {
        der += static_cast<char>(bits >> 10 & 0xFF);
        der += static_cast<char>(bits >> 2 & 0xFF);
    }
    return der;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::size_t at = 0;
    for (; at + 64 <= bytes.size(); at += 64)
        compress(state, reinterpret_cast<const unsigned char*>(bytes.data() + at));
    // The rest, a 1 bit, zeros, and the length in bits, filling one or two last blocks.
    unsigned char last[128] = {};
    const std::size_t rest = bytes.size() - at;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), last);
    last[rest] = 0x80;
    const std::size_t total = rest + 9 <= 64 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        last[total - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(state, last);
    if (total == 128)
        compress(state, last + 64);
    std::array<unsigned char, 32> digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
    return digest;
}

std::string fingerprint(std::string_view der) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : sha256(der)) {
        if (!out.empty())
            out += ':';
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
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

std::string utcText(std::int64_t seconds) {
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secondOfDay = seconds - days * 86400;
    // The inverse of daysFromCivil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(year), month, day,
                  static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60));
    return text;
}

std::optional<std::size_t> serverCertificate(const std::vector<Presented>& presented) {
    std::vector<std::optional<Facts>> facts;
    for (const auto& certificate : presented)
        facts.push_back(readDer(certificate.der));
    std::optional<std::size_t> firstReadable;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (!facts[i])
            continue;
        if (!firstReadable)
            firstReadable = i;
        bool issuedAnother = false;
        for (std::size_t j = 0; j < facts.size() && !issuedAnother; ++j)
            issuedAnother = j != i && facts[j] && facts[j]->issuerDer == facts[i]->subjectDer;
        if (!issuedAnother)
            return i;
    }
    return firstReadable;
}

std::optional<std::string> failureText(const Presented& server, const std::string& host, std::int64_t now,
                                       const Verdict& verdict) {
    std::optional<Failure> failure = failureOf(server, host, now, verdict);
    if (!failure)
        return std::nullopt;
    return std::move(failure->text);
}

std::optional<Failure> failureOf(const Presented& server, const std::string& host, std::int64_t now,
                                 const Verdict& verdict) {
    const std::optional<Facts> facts = readDer(server.der);
    if (!facts)
        return std::nullopt;
    std::string found;
    std::string todo;
    std::optional<Msg> code;
    const auto add = [](std::string& text, const std::string& sentence) {
        text += (text.empty() ? "" : " ") + sentence;
    };
    const auto first = [&code](Msg fault) { code = code.value_or(fault); };
    if (verdict.revoked) {
        first(Msg::CertificateRevoked);
        add(found, "The recorder's certificate has been revoked by the authority that issued it.");
        add(todo, "Give the recorder a new certificate.");
    }
    if (now > facts->notAfter) {
        first(Msg::CertificateExpired);
        add(found, "The recorder's certificate has expired: it was valid until " + utcText(facts->notAfter) + ".");
        add(todo, "Renew the recorder's certificate, or correct the date and time of this computer if they are "
                  "wrong.");
    } else if (now < facts->notBefore) {
        first(Msg::CertificateNotYetValid);
        add(found, "The recorder's certificate is not valid yet: it is valid from " + utcText(facts->notBefore) + ".");
        add(todo, "Correct the date and time of this computer if they are wrong, or give the recorder a certificate "
                  "that is valid now.");
    }
    if (!nameAccepted(*facts, host, verdict.systemAcceptsName)) {
        const bool address = ipAddressBytes(host).has_value();
        const std::string wanted = (address ? "the IP address " : "") + host;
        const std::string names = namesOf(*facts);
        first(Msg::CertificateNameMismatch);
        add(found, "The recorder's certificate was not issued for " + wanted +
                       (names.empty() ? std::string() : " but for " + names) + ".");
        // An address is what the technician has to type (the Configuration command takes nothing else), so the
        // way out is a certificate for it.
        add(todo, address ? "Give the recorder a certificate issued for " + wanted + "."
                          : "Type the address the certificate was issued for, or give the recorder a certificate "
                            "issued for " +
                                host + ".");
    }
    if (found.empty()) {
        if (!verdict.verificationFailed)
            return std::nullopt;
        first(Msg::CertificateUntrusted);
        found = "The recorder's certificate is not trusted: neither it nor the authority that issued it is among "
                "this computer's trusted root certification authorities.";
        todo = "If the fingerprint is the one the recorder shows, import the recorder's certificate, or the "
               "authority that issued it, into this computer's Trusted Root Certification Authorities, then try "
               "again.";
    }
    const std::string subject = !server.subject.empty() ? server.subject
                                : facts->commonName     ? "CN=" + *facts->commonName
                                                        : "(none)";
    return Failure{*code, found + " Certificate: " + subject + ", SHA-256 fingerprint " + fingerprint(server.der) +
                              ". " + todo};
}

} // namespace hvdlk::certificate
