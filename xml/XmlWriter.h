#pragma once

// The one written form of the documents of XmlDocument.h.

#include "platform/Platform.h"
#include "xml/XmlDocument.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace hvdlk {

// The bytes writeXmlDocument writes: the declaration <?xml version="1.0" ?>, tab indentation, lines
// holding only white space dropped, CR LF line ends. Text and attribute values are pure ASCII, with
// character references for everything else; element names, comments and processing instructions,
// which cannot hold references, keep their characters in UTF-8.
std::string formatXmlDocument(const XmlDocument& document);

// The same bytes handed to sink in pieces of about pieceSize bytes, in order, so that they can go to a file
// without being held whole.
void formatXmlDocument(const XmlDocument& document, const std::function<void(std::string_view)>& sink,
                       std::size_t pieceSize = 1 << 20);

// Replaces the file at path with formatXmlDocument(document), atomically: a failure leaves the old file
// whole. Throws OperationError with the platform's text, or when the document holds a character that
// the written form cannot carry (the file is then not touched).
void writeXmlDocument(FileSystem& files, const XmlDocument& document, const std::string& path);

} // namespace hvdlk
