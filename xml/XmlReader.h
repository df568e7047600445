#pragma once

// Reading XML files into the tree of XmlDocument.h with libexpat, a conforming parser whose texts the tool
// shows for a document it cannot read.

#include "common/OperationError.h"
#include "platform/Platform.h"
#include "xml/XmlDocument.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk {

// The file to read does not exist; the caller may ask for another folder.
class MissingFileError : public OperationError {
public:
    explicit MissingFileError(const std::string& message) : OperationError(Msg::FileNotFound, message) {}
};

// The text ends before its root element is complete: empty, only a declaration or comments, or cut off
// while the root is still open. Its text begins "no element found:", followed by where reading stopped.
class IncompleteDocumentError : public OperationError {
public:
    explicit IncompleteDocumentError(const std::string& message)
        : OperationError(Msg::ConfigurationIncomplete, message) {}
};

// Which white-space texts reading keeps.
enum class WhiteSpace {
    // Every one.
    All,
    // Only those that are an element's one child: the written form drops the others. Such a text does count
    // once an edit takes away the element's other children, so this is for edits that only add to elements.
    WhereWritten,
};

// Parses a whole file's bytes, in the encoding its declaration names (UTF-8 when none; UTF-16 by its
// byte order mark; ISO-8859-1, US-ASCII and windows-1252 as declared; a declaration of another encoding
// than UTF-8 after a UTF-8 byte order mark is refused). Entities declared in the document are expanded;
// attribute defaults of the document type are not taken as attributes. Throws IncompleteDocumentError or
// OperationError with the parser's text and position.
XmlDocument parseXmlDocument(std::string_view bytes, WhiteSpace whiteSpace = WhiteSpace::All);

// Reads and parses the file at path. Throws MissingFileError when the file does not exist, the failures of
// parseXmlDocument, or OperationError with the platform's text.
XmlDocument readXmlDocument(const FileSystem& files, const std::string& path, WhiteSpace whiteSpace = WhiteSpace::All);

} // namespace hvdlk
