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

// One start tag as the parser reads it: the element's name and its attributes, values with their references
// expanded.
struct StartTag {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    // The value of the attribute named name; empty when there is none.
    std::string_view attribute(std::string_view name) const;
};

// The document's bytes with the value of every attribute that hide(tag, attribute name) picks replaced by
// `replacement` (ASCII), in the document's own encoding; every other byte as it was. The values are found by
// the parser, however the tag is written (attribute order, either quote, over several lines, references).
// With a `marker`, every comment whose text holds it is replaced too (its text between "<!--" and "-->"), and so is
// the internal DTD (all between "<!DOCTYPE" and its ">") when it holds the marker or a value to hide refers to an
// entity: where an item commented out, or declared there, would still show what is hidden.
// Throws OperationError with the parser's text for bytes it cannot read as a well-formed document.
std::string withAttributeValuesReplaced(std::string_view bytes,
                                        const std::function<bool(const StartTag&, std::string_view)>& hide,
                                        std::string_view replacement, std::string_view marker = {});

} // namespace hvdlk
