/*
 * Walks the nested elements of a certificate from front to back and copies the wanted parts into a
 * Facts. Each step goes through take, which cuts one element off a string_view and leaves the view
 * at the next, so fields must be read in the order they are encoded. A fixed field that is missing
 * or of the wrong kind gives no result, while bad encoding inside the subject or the extensions
 * only leaves names out. Nothing after the first inner sequence is read, so a result says nothing
 * about the signature.
 */
#include "server/Der.h"

#include <algorithm>
#include <cctype>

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
// A context tag is 0x80 plus its number, and 0x20 more when it wraps whole elements: [3] EXPLICIT
// is 0x80 + 0x20 + 3 = 0xA3, [2] IMPLICIT over a string just 0x82.
constexpr unsigned char VERSION = 0xA0;    // [0] EXPLICIT
constexpr unsigned char EXTENSIONS = 0xA3; // [3] EXPLICIT
constexpr unsigned char DNS_NAME = 0x82;   // [2] IMPLICIT IA5String
constexpr unsigned char IP_ADDRESS = 0x87; // [7] IMPLICIT OCTET STRING

// Encoded without tag and length, to compare with an element's content. The first two numbers
// share a byte: 2.5 becomes 2 * 40 + 5 = 85 = 0x55.
const std::string_view SUBJECT_ALT_NAME = "\x55\x1d\x11"; // 2.5.29.17
const std::string_view COMMON_NAME = "\x55\x04\x03";      // 2.5.4.3

// Both views point into the caller's bytes and hold only as long as those do; `whole` also covers
// the tag and length bytes.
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
    // With the high bit set, the low seven bits count the length bytes that follow, highest first:
    // 82 01 0A gives count 2, length 266 and header 4.
    if (first & 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count) // no indefinite lengths in DER
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += count;
    }
    // Subtracting cannot wrap, since the header is known to fit, whereas header + length could
    // overflow a 32-bit size_t. Until here neither `in` nor `out` has been changed.
    if (in.size() - header < length)
        return false;
    out.tag = tag;
    out.content = in.substr(header, length);
    out.whole = in.substr(0, header + length);
    in.remove_prefix(header + length);
    return true;
}

// On another tag the element is already taken off `in`, so a caller cannot retry it; fields that
// may be absent are read with the untagged take.
bool take(std::string_view& in, unsigned char tag, Element& out) {
    return take(in, out) && out.tag == tag;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, year 369 of it and day 306: 4 * 146097 + 135080 - 719468 = 0.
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
    // Two digits cover 1950 to 2049: "49" is 2049 and "50" is 1950.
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
    // Names of other kinds are skipped. An incomplete element ends the loop, and the names found
    // before it stay.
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
        // The flag may be left out, so the element after the id is either the flag or already the
        // value; in the first case the next element replaces it.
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

} // namespace

std::optional<Facts> readDer(std::string_view der) {
    Element certificate, tbs, element;
    // Bytes left over after the outer sequence also count as not being a certificate.
    if (!take(der, SEQUENCE, certificate) || !der.empty())
        return std::nullopt;
    std::string_view body = certificate.content;
    if (!take(body, SEQUENCE, tbs))
        return std::nullopt;
    std::string_view fields = tbs.content;
    if (!take(fields, element))
        return std::nullopt;
    // The version is absent in old certificates; when present, it is stepped over so that
    // `element` holds the serial number either way.
    if (element.tag == VERSION && !take(fields, element))
        return std::nullopt;
    Element algorithm, issuer, validity, subject, publicKey;
    if (element.tag != INTEGER || !take(fields, SEQUENCE, algorithm) || !take(fields, SEQUENCE, issuer) ||
        !take(fields, SEQUENCE, validity) || !take(fields, SEQUENCE, subject) || !take(fields, SEQUENCE, publicKey))
        return std::nullopt;

    Facts facts;
    // Copied with tag and length, so that one certificate's issuer can be compared byte for byte
    // with another's subject, and the Facts outlives `der`.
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
    // Optional fields before the extensions are passed over by their tag.
    while (take(fields, element)) {
        if (element.tag == EXTENSIONS)
            readExtensions(element.content, facts);
    }
    return facts;
}

} // namespace hvdlk::certificate
