// What only the Linux build can set up: the stand-in with certificates of the test's choosing and trust given
// through a trust file. The Windows build checks the same failures against stand-ins trusted through the
// machine's root store (tests/windows/win32_https_test.cpp).

#include "server/Certificate.h"
#include "server/ConnectionUtil.h"
#include "server/HttpsSession.h"
#include "tests/support/Failure.h"
#include "tests/support/posix/InProcessStandin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hvdlk {
namespace {

namespace CU = ConnectionUtil;
using test::failureOf;
using test::startStandin;
using test::TrustFile;
using ::testing::HasSubstr;

const std::string CERTS = test::STANDIN_CERTS;
const std::string ADMIN = test::STANDIN_ADMIN;

// ---- Certificates ----

namespace cert = certificate;

// The DER bytes of a certificate of the test set, decoded by the code under test from the PEM file.
std::string testCertificate(const std::string& name) {
    std::ifstream file(CERTS + "/" + name + ".pem");
    std::stringstream pem;
    pem << file.rdbuf();
    // A file that cannot be opened leaves the text empty, so it ends in the same named error as
    // one without a certificate.
    const auto der = cert::derFromPem(pem.str());
    if (!der)
        throw std::runtime_error("no certificate in " + name + ".pem");
    return *der;
}

TEST(Certificate, Sha256MatchesTheStandardsVectorsAndOpensslsFingerprints) {
    const struct {
        std::string bytes;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        std::string hex;
        // The byte is unsigned so that the shift gives an index from 0 to 15: 0xBA becomes 11 and
        // 10, written as b and a.
        for (unsigned char byte : sha256(c.bytes)) {
            const char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        EXPECT_EQ(hex, c.digest) << c.bytes.size() << " bytes";
    }
    // The fingerprint is the same digest in another form: upper case pairs of digits with colons
    // between them.
    EXPECT_EQ(cert::fingerprint("abc"), "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:"
                                        "10:FF:61:F2:00:15:AD");
    // The digest is taken over the decoded DER bytes, not over the text of the PEM file.
    for (const char* name : {"server", "wrong-host", "ip-as-dns-name", "expired", "not-yet-valid"})
        EXPECT_EQ(cert::fingerprint(testCertificate(name)), test::certificateFingerprint(name)) << name;
}

TEST(Certificate, ReadsValidityNamesAndCommonNameAndRefusesAnythingCutShort) {
    const auto server = cert::readDer(testCertificate("server"));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->dnsNames, std::vector<std::string>{"localhost"});
    using Bytes = std::vector<unsigned char>;
    // Addresses are kept as raw bytes in network order, 4 for IPv4 and 16 for IPv6; the second one
    // is ::1.
    EXPECT_EQ(server->ipAddresses,
              (std::vector<Bytes>{{127, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
    EXPECT_EQ(server->commonName, "127.0.0.1");

    const auto expired = cert::readDer(testCertificate("expired"));
    ASSERT_TRUE(expired);
    // A UTCTime has a two-digit year, so the reader has to choose the century: 20 means 2020.
    EXPECT_EQ(expired->notBefore, 1577836800); // 2020-01-01 00:00:00 UTC, a UTCTime
    EXPECT_EQ(expired->notAfter, 1609459199);  // 2020-12-31 23:59:59 UTC
    const auto later = cert::readDer(testCertificate("not-yet-valid"));
    ASSERT_TRUE(later);
    // Years from 2050 on need the four-digit form. The value is also beyond a signed 32-bit
    // number, so the times must be held in 64 bits.
    EXPECT_EQ(later->notBefore, 3786912000); // 2090-01-01 00:00:00 UTC, a GeneralizedTime
    // This is 31536000 seconds, or 365 days, after the start: 2091-01-01 00:00:00 UTC.
    EXPECT_EQ(later->notAfter, 3818448000);

    const std::string der = testCertificate("wrong-host");
    EXPECT_TRUE(cert::readDer(der));
    // Every shorter prefix, from no bytes to all but one, must be refused. Each cut falls at a
    // different place in the nested lengths, so this tries the bounds check of each element the
    // reader passes.
    for (std::size_t size = 0; size < der.size(); ++size)
        EXPECT_FALSE(cert::readDer(der.substr(0, size))) << size;
    // One byte too many is refused as well: the certificate has to fill the input exactly.
    EXPECT_FALSE(cert::readDer(der + '\0'));
    EXPECT_FALSE(cert::derFromPem("no certificate here"));
    // The markers are right here but the text between them is not base64, so finding the markers
    // is not enough.
    EXPECT_FALSE(cert::derFromPem("-----BEGIN CERTIFICATE-----\nA*==\n-----END CERTIFICATE-----\n"));
}

TEST(Certificate, NamesTheHostByItsAlternativeNamesOrElseByItsCommonName) {
    using Bytes = std::vector<unsigned char>;
    cert::Facts withNames;
    withNames.dnsNames = {"recorder.site.example", "*.cams.example"};
    // The second address is fe80::1 as 16 bytes. Comparing bytes and not text lets both spellings
    // of it in the cases below match.
    withNames.ipAddresses = {Bytes{10, 0, 0, 5}, Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    withNames.commonName = "10.0.0.9";
    cert::Facts commonNameOnly;
    commonNameOnly.commonName = "10.0.0.9";
    cert::Facts wildcardCommonName;
    wildcardCommonName.commonName = "*.Site.Example";
    const struct {
        // The facts are held by reference, so they are declared before the table. The temporary in
        // the last row lives as long as the table, since it is bound in the braces that initialize
        // it.
        const cert::Facts& facts;
        std::string host;
        bool named;
    } cases[] = {
        {withNames, "10.0.0.5", true},
        {withNames, "fe80::1", true},
        {withNames, "FE80:0:0:0:0:0:0:1", true},
        {withNames, "10.0.0.9", false}, // the common name counts only without alternative names
        {withNames, "RECORDER.site.example.", true},
        {withNames, "other.site.example", false},
        {withNames, "a.cams.example", true},
        {withNames, "a.b.cams.example", false},
        {withNames, "cams.example", false},
        {commonNameOnly, "10.0.0.9", true},
        {commonNameOnly, "10.0.0.90", false},
        {wildcardCommonName, "recorder.site.example", true},
        {wildcardCommonName, "site.example", false},
        {cert::Facts{}, "10.0.0.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cert::namesHost(c.facts, c.host), c.named) << c.host;

    cert::Facts wildcardTooWide;
    // A star directly above a single last label would cover every name under it, so it matches
    // nothing.
    wildcardTooWide.dnsNames = {"*.example"};
    EXPECT_FALSE(cert::namesHost(wildcardTooWide, "recorder.example"));
}

TEST(Certificate, TimesAreWrittenInUtc) {
    EXPECT_EQ(cert::utcText(0), "1970-01-01 00:00:00 UTC");
    // A leap day in a year divisible by 100 and also by 400, which a simplified calendar rule
    // would get wrong.
    EXPECT_EQ(cert::utcText(951827696), "2000-02-29 12:34:56 UTC");
    EXPECT_EQ(cert::utcText(3786912000), "2090-01-01 00:00:00 UTC");
    // Times before 1970 must round down to the earlier day: -1 is second 86399 of the day before,
    // not a negative time on the first day.
    EXPECT_EQ(cert::utcText(-1), "1969-12-31 23:59:59 UTC");
}

TEST(Certificate, TheServersOwnIsTheOneThatIssuedNoneOfTheOthers) {
    std::ifstream file(CERTS + "/ca.pem");
    std::stringstream pem;
    pem << file.rdbuf();
    const cert::Presented ca{"CN = ca", *cert::derFromPem(pem.str())};
    const cert::Presented server{"CN = 127.0.0.1", testCertificate("server")};
    const cert::Presented garbage{"CN = x", "not DER"};
    // The answer is an index into the list. The authority issued the other certificate, so the
    // server's own is at 1, and at 0 when the order is reversed.
    EXPECT_EQ(cert::serverCertificate({ca, server}), 1u);
    EXPECT_EQ(cert::serverCertificate({server, ca}), 0u);
    // An entry that cannot be read is passed over, yet it keeps its place in the count.
    EXPECT_EQ(cert::serverCertificate({garbage, server}), 1u);
    // A lone certificate has no others it could have issued, so it is taken as the server's own.
    EXPECT_EQ(cert::serverCertificate({ca}), 0u);
    EXPECT_EQ(cert::serverCertificate({garbage}), std::nullopt);
    EXPECT_EQ(cert::serverCertificate({}), std::nullopt);
}

TEST(Certificate, TheTextNamesEveryFaultFoundAndTheIssuerOnlyWhenTheLibrarySaysVerificationFailed) {
    const cert::Presented server{"CN = 127.0.0.1", testCertificate("server")};
    const auto facts = cert::readDer(server.der);
    ASSERT_TRUE(facts);
    // A minute after the start of validity, so the dates give no fault and the other checks can be
    // seen alone.
    const std::int64_t during = facts->notBefore + 60;
    // The first flag says that verification failed, the second that the system accepted the name,
    // the third that the certificate was revoked.
    const cert::Verdict failed{true, false, false};
    const std::string identity =
        " Certificate: CN = 127.0.0.1, SHA-256 fingerprint " + test::certificateFingerprint("server") + ". ";
    EXPECT_EQ(cert::failureText(server, "127.0.0.1", during, {}), std::nullopt);
    // Verification failed, but the dates and the name are in order, so lack of trust is the
    // explanation left.
    EXPECT_THAT(cert::failureText(server, "127.0.0.1", during, failed).value_or(""),
                ::testing::StartsWith("The recorder's certificate is not trusted: "));
    // Two faults at once, one second after the end of validity and with a foreign address. Both
    // are named first, then the certificate once, then the advice in the same order as the faults.
    // Trust is not mentioned, because the verdict does not say that verification failed.
    EXPECT_EQ(cert::failureText(server, "10.0.0.5", facts->notAfter + 1, {}),
              "The recorder's certificate has expired: it was valid until " + cert::utcText(facts->notAfter) +
                  ". The recorder's certificate was not issued for the IP address 10.0.0.5 but for the host name "
                  "localhost and the IP addresses 127.0.0.1 and ::1." +
                  identity +
                  "Renew the recorder's certificate, or correct the date and time of this computer if they are "
                  "wrong. Give the recorder a certificate issued for the IP address 10.0.0.5.");
    // Here verification did fail, but the date already explains it: the identity follows at once,
    // with no sentence about trust in between.
    EXPECT_THAT(cert::failureText(server, "::1", facts->notBefore - 1, failed).value_or(""),
                ::testing::StartsWith("The recorder's certificate is not valid yet: it is valid from " +
                                      cert::utcText(facts->notBefore) + "." + identity));
    // A host name may be typed in the maintenance commands, so there the advice may be to type another.
    EXPECT_THAT(cert::failureText(server, "recorder.site.example", during, {}).value_or(""),
                ::testing::EndsWith("Type the address the certificate was issued for, or give the recorder a "
                                    "certificate issued for recorder.site.example."));
    // Revocation is named alone, although verification failed too, and the advice is to replace
    // the certificate, since importing it would not help.
    EXPECT_THAT(cert::failureText(server, "127.0.0.1", during, {true, true, true}).value_or(""),
                ::testing::StartsWith("The recorder's certificate has been revoked by the authority that issued it." +
                                      identity + "Give the recorder a new certificate."));
    // Without readable facts there is nothing to explain, so even a failed verdict gives no text.
    EXPECT_EQ(cert::failureText({"", "not DER"}, "127.0.0.1", during, failed), std::nullopt);
    EXPECT_THAT(cert::failureText({"", server.der}, "127.0.0.1", during, failed).value_or(""),
                HasSubstr(" Certificate: CN=127.0.0.1, SHA-256"));
}

// Windows' own SSL policy takes a certificate that carries the address as a host name; the tool's own rules,
// those of OpenSSL, do not. The tool's check is never stricter than the system's.
TEST(Certificate, TheSystemsVerdictOnTheNameStandsAndTheOwnRulesOnlyAddAcceptance) {
    using Bytes = std::vector<unsigned char>;
    cert::Facts addressAsHostName;
    addressAsHostName.dnsNames = {"10.0.0.5"};
    cert::Facts address;
    address.ipAddresses = {Bytes{10, 0, 0, 5}};
    cert::Facts otherName;
    otherName.dnsNames = {"recorder.site.example"};
    // The name is accepted if either side accepts it. Only the rows where the system refuses show
    // the own rules at work: the address as an IP entry passes, while the same address as a host
    // name does not.
    const struct {
        const cert::Facts& facts;
        bool systemAccepts;
        bool accepted;
    } cases[] = {
        {addressAsHostName, true, true}, {addressAsHostName, false, false}, {address, true, true},
        {address, false, true},          {otherName, true, true},           {otherName, false, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cert::nameAccepted(cases[i].facts, "10.0.0.5", cases[i].systemAccepts), cases[i].accepted) << i;

    const cert::Presented certificate{"CN = 127.0.0.1", testCertificate("ip-as-dns-name")};
    const auto facts = cert::readDer(certificate.der);
    ASSERT_TRUE(facts);
    const std::int64_t during = facts->notBefore + 60;
    // The same certificate, address and time give two results. With the system's acceptance there
    // is no fault; without it the own rules refuse a host name that merely looks like the address.
    EXPECT_EQ(cert::failureText(certificate, "127.0.0.1", during, {false, true, false}), std::nullopt);
    EXPECT_EQ(cert::failureText(certificate, "127.0.0.1", during, {true, false, false}),
              "The recorder's certificate was not issued for the IP address 127.0.0.1 but for the host name "
              "127.0.0.1. Certificate: CN = 127.0.0.1, SHA-256 fingerprint " +
                  test::certificateFingerprint("ip-as-dns-name") +
                  ". Give the recorder a certificate issued for the IP address 127.0.0.1.");
}

TEST(Transport, ACertificateFailureSaysWhichCheckFailedWhoseCertificateItIsAndWhatToDo) {
    // Shared by the cases whose certificate has this common name; the one for another host spells
    // out its own.
    const std::string certificate = "Certificate: CN = 127.0.0.1, SHA-256 fingerprint ";
    const struct {
        std::string name;
        std::string trustFile;
        std::string certificate;
        std::string failure;
    } cases[] = {
        {"untrusted authority", "other-ca.pem", "server",
         "The recorder's certificate is not trusted: neither it nor the authority that issued it is among this "
         "computer's trusted root certification authorities. " +
             certificate + test::certificateFingerprint("server") +
             ". If the fingerprint is the one the recorder shows, import the recorder's certificate, or the authority "
             "that issued it, into this computer's Trusted Root Certification Authorities, then try again."},
        {"certificate for another host", "ca.pem", "wrong-host",
         "The recorder's certificate was not issued for the IP address 127.0.0.1 but for the host name "
         "wrong-host.invalid. Certificate: CN = wrong-host.invalid, SHA-256 fingerprint " +
             test::certificateFingerprint("wrong-host") +
             ". Give the recorder a certificate issued for the IP address 127.0.0.1."},
        // OpenSSL takes no host name for an address; the text says what the certificate carries.
        {"address as a host name", "ca.pem", "ip-as-dns-name",
         "The recorder's certificate was not issued for the IP address 127.0.0.1 but for the host name 127.0.0.1. " +
             certificate + test::certificateFingerprint("ip-as-dns-name") +
             ". Give the recorder a certificate issued for the IP address 127.0.0.1."},
        {"expired", "ca.pem", "expired",
         "The recorder's certificate has expired: it was valid until 2020-12-31 23:59:59 UTC. " + certificate +
             test::certificateFingerprint("expired") +
             ". Renew the recorder's certificate, or correct the date and time of this computer if they are wrong."},
        {"not yet valid", "ca.pem", "not-yet-valid",
         "The recorder's certificate is not valid yet: it is valid from 2090-01-01 00:00:00 UTC. " + certificate +
             test::certificateFingerprint("not-yet-valid") +
             ". Correct the date and time of this computer if they are wrong, or give the recorder a certificate "
             "that is valid now."},
    };
    for (const auto& c : cases) {
        // The trust file has to be in place before the session is made and stay until the
        // connection attempt is over, so it is declared first in each round.
        TrustFile trust(CERTS + "/" + c.trustFile);
        const auto standin = startStandin("127.0.0.1", c.certificate);
        const std::string port = std::to_string(standin->port());
        EXPECT_EQ(failureOf([&] {
                      // A new session for each case, so that no connection or setting from the one
                      // before can affect the result.
                      HttpsSession session;
                      CU::testConnection(session, "127.0.0.1", port, CU::ResourceHeaders(ADMIN, "x"));
                  }),
                  c.failure)
            << c.name;
        // The failure must come before anything is sent: the headers built from ADMIN may not
        // reach a server whose certificate was refused.
        EXPECT_TRUE(standin->requests().empty()) << c.name;
    }
}

} // namespace
} // namespace hvdlk
