#pragma once

// What the tool's readers built on libexpat share: freeing a parser, and the one encoding Windows files come in
// that the parser does not know itself (windows-1252).

#include <expat.h>

namespace hvdlk::expat {

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// XML_SetUnknownEncodingHandler's handler: windows-1252 by its names, any other encoding refused.
int XMLCALL unknownEncoding(void* data, const XML_Char* name, XML_Encoding* info);

} // namespace hvdlk::expat
