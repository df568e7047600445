/*
 * Lets an expat parser read Windows-1252 documents by filling the byte table expat asks for when
 * it meets an encoding it does not know; other names are refused.
 */
#include "xml/ExpatSupport.h"

#include "platform/Windows1252.h"

#include <cctype>
#include <string>

namespace hvdlk::expat {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isWindows1252(const XML_Char* name) {
    const std::string lower = lowerCase(name);
    return lower == "windows-1252" || lower == "cp1252" || lower == "x-cp1252";
}

} // namespace

int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    if (!isWindows1252(name))
        return XML_STATUS_ERROR;
    // Bytes outside 0x80 to 0x9F stand for themselves; 0x85 takes table entry 5, and a zero entry
    // marks an unassigned byte.
    for (int b = 0; b < 256; ++b)
        // -1 tells the parser a byte is not in the encoding.
        info->map[b] = b < 0x80 || b > 0x9F          ? b
                       : WINDOWS_1252_HIGH[b - 0x80] ? static_cast<int>(WINDOWS_1252_HIGH[b - 0x80])
                                                     : -1;
    info->data = nullptr;
    // No converter is needed, as no byte starts a longer sequence.
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace hvdlk::expat
