// Reading a certificate the server presented, from its DER form or a PEM text: whatever the bytes, the reader
// gives up cleanly or gives a validity and names, and the failure text built from them names the
// certificate's fingerprint.

#include "fuzz/FuzzSupport.h"
#include "server/Certificate.h"

#include <cstdint>
#include <string>

namespace {

namespace cert = hvdlk::certificate;
using hvdlk::fuzz::require;

void check(const std::string& der) {
    const auto facts = cert::readDer(der);
    if (!facts)
        return;
    for (const char* host : {"10.0.0.5", "::1", "recorder.site.example"})
        (void)cert::namesHost(*facts, host);
    require(!cert::utcText(facts->notBefore).empty() && !cert::utcText(facts->notAfter).empty(),
            "both validity times can be written");
    const auto text = cert::failureText({"", der}, "10.0.0.5", facts->notAfter, {true, false, false});
    require(text && text->find(cert::fingerprint(der)) != std::string::npos, "the text names the fingerprint");
    require(cert::serverCertificate({{"", der}, {"", der}}).has_value(), "a readable certificate is chosen");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (const auto der = cert::derFromPem(bytes))
        check(*der);
    return 0;
}
