/*
 * Turns a certificate that failed verification into a message: what is wrong with it, whom it was
 * issued to, its fingerprint and what to do. serverCertificate picks the server's own from those
 * presented; failureOf reads the chosen one from its DER bytes and tests revocation, dates and
 * host name, and falls back to untrusted when none of these applies and the library reported a
 * failure. failureText is the same result without the code. The functions share no state, and the
 * caller passes in the time.
 */
#include "server/Certificate.h"

#include "common/Address.h"
#include "server/CertificateNames.h"

#include <cstdio>

namespace hvdlk::certificate {

std::string utcText(std::int64_t seconds) {
    // Division in C++ rounds towards zero, so a negative time is shifted first to round down: -1
    // becomes day -1 and second 86399, that is 1969-12-31 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secondOfDay = seconds - days * 86400;
    // The inverse of daysFromCivil.
    const std::int64_t z = days + 719468;
    // Days are counted from 1 March of year 0, so that a leap day ends its year; an era is 400
    // years, or 146097 days. For day 0: z 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306, shiftedMonth 10, which gives 1970-01-01.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year, so they belong to the next calendar year.
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(year), month, day,
                  static_cast<unsigned>(secondOfDay / 3600), static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60));
    return text;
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

std::optional<std::size_t> serverCertificate(const std::vector<Presented>& presented) {
    std::vector<std::optional<Facts>> facts;
    // Unreadable certificates keep an empty place, so an index here is also one into presented.
    for (const auto& certificate : presented)
        facts.push_back(readDer(certificate.der));
    std::optional<std::size_t> firstReadable;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        if (!facts[i])
            continue;
        if (!firstReadable)
            firstReadable = i;
        bool issuedAnother = false;
        // A self-signed certificate names itself as issuer, hence j != i. With an intermediate at
        // 0 and the server's own at 1, the issuer of 1 equals the subject of 0, so 0 is passed
        // over and 1 returned.
        for (std::size_t j = 0; j < facts.size() && !issuedAnother; ++j)
            issuedAnother = j != i && facts[j] && facts[j]->issuerDer == facts[i]->subjectDer;
        if (!issuedAnother)
            return i;
    }
    // Reached when each readable certificate issued another, as with the same self-signed one sent
    // twice, or when none could be read.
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
    // Keeps the earliest fault, so the order of the checks below sets the code: a certificate both
    // expired and issued for another name is reported as CertificateExpired, with both sentences
    // in the text.
    const auto first = [&code](Msg fault) { code = code.value_or(fault); };
    if (verdict.revoked) {
        first(Msg::CertificateRevoked);
        add(found, "The recorder's certificate has been revoked by the authority that issued it.");
        add(todo, "Give the recorder a new certificate.");
    }
    // Both ends count as valid: a certificate whose notAfter equals now has not expired.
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
    // code is set here, since each sentence that goes into found comes with a call of first.
    return Failure{*code, found + " Certificate: " + subject + ", SHA-256 fingerprint " + fingerprint(server.der) +
                              ". " + todo};
}

} // namespace hvdlk::certificate
