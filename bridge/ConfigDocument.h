#pragma once

// The Daskel configuration documents ("VmsDaemonConfig.cfg", "DaemonLogger.xml"): reading a file into an
// XML tree, the edits the Configuration and Cleanup commands make on it, and writing it back in the one
// fixed form the tool always produces, so that the same edit made twice leaves the file byte for byte.

#include "common/OperationError.h"
#include "platform/Platform.h"

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk {

// The file to read does not exist; the caller may ask for another folder.
class MissingFileError : public OperationError {
public:
    using OperationError::OperationError;
};

// The tree of one configuration file. It lives only within the command that reads, edits and writes it.
class ConfigDocument {
public:
    ConfigDocument();
    ~ConfigDocument();
    ConfigDocument(ConfigDocument&&) noexcept;
    ConfigDocument& operator=(ConfigDocument&&) noexcept;
    ConfigDocument(const ConfigDocument&) = delete;
    ConfigDocument& operator=(const ConfigDocument&) = delete;

    pugi::xml_document& xml() { return *xml_; }
    const pugi::xml_document& xml() const { return *xml_; }
    // The root element; null for a document without one.
    pugi::xml_node root() const { return xml_->document_element(); }

    // Size of the text the document was read from, so that writing can reserve about as much.
    std::size_t sourceSize() const { return sourceSize_; }

private:
    friend ConfigDocument parseConfigDocument(std::string bytes);
    friend void addBridgeSettingsToFile(const FileSystem& files, const std::string& path, const std::string& userName,
                                        const std::string& password, const std::string& host, const std::string& port);
    // allWhiteSpace: keep every white-space text; otherwise only those that are an element's one child.
    static ConfigDocument parse(std::string bytes, bool allWhiteSpace);
    // The same, parsing the text where it lies instead of a copy of it; nothing when the reader fails, whose
    // account of the fault then needs the text again (the failed parse has cut it up).
    static std::optional<ConfigDocument> parseInPlace(std::string bytes, bool allWhiteSpace);
    // Parses UTF-8 text into the tree; in place, the tree keeps its names and values in the text itself.
    pugi::xml_parse_result load(std::string& text, bool allWhiteSpace, bool inPlace);

    // The text a document parsed in place keeps its names and values in; behind a pointer, like the tree,
    // so that moving the document moves neither.
    std::unique_ptr<std::string> source_;
    // Behind a pointer because pugixml documents hand out pointers into themselves.
    std::unique_ptr<pugi::xml_document> xml_;
    std::size_t sourceSize_ = 0;
};

// Reads and parses the file at path, in the encoding its declaration names (UTF-8 when none).
// Throws MissingFileError when the file does not exist; OperationError whose text begins
// "no element found:" when the text ends before its root element is complete; OperationError with the
// reader's or the platform's text for anything else.
ConfigDocument readConfigDocument(const FileSystem& files, const std::string& path);

// The parsing part of readConfigDocument, for text already in memory.
ConfigDocument parseConfigDocument(std::string bytes);

// Replaces the file at path with formatConfigDocument(dom), atomically: a failure leaves the old file
// whole. Throws OperationError with the platform's text, or when the document holds a character that
// the written form cannot carry (the file is then not touched).
void writeConfigDocument(const FileSystem& files, const ConfigDocument& dom, const std::string& path);

// The bytes writeConfigDocument writes: the declaration <?xml version="1.0" ?>, tab indentation, lines
// holding only white space dropped, CR LF line ends. Text and attribute values are pure ASCII, with
// character references for everything else; element names, comments and processing instructions,
// which cannot hold references, keep their characters in UTF-8.
std::string formatConfigDocument(const ConfigDocument& dom);

// The same bytes handed to sink in pieces of about pieceSize bytes, in order, so that they can go to a file
// without being held whole.
void formatConfigDocument(const ConfigDocument& dom, const std::function<void(std::string_view)>& sink,
                          std::size_t pieceSize = 1 << 20);

// The first element named tag among the descendants of scope in document order, scope itself left out;
// null when there is none. Names compare exactly, case and any prefix included.
pugi::xml_node findFirstElement(pugi::xml_node scope, const char* tag);
// Every such element, in document order.
std::vector<pugi::xml_node> findElements(pugi::xml_node scope, const char* tag);

// A new ConfigItem element with the attributes name, type and value in that order. A pugixml node always
// has a place in its tree, so the item is made as the last child of parent. Throws OperationError for a
// text holding a NUL character, which the tree cannot keep.
pugi::xml_node createConfigItem(pugi::xml_node parent, const std::string& name, const std::string& type,
                                const std::string& value);

// Puts the bridge user, its password and the server's address and port into a new Hv element at the end
// of the first CmnServ (replacing the first Hv found there), and the three storage items at the end of
// the first Storage of the first CmnSys (replacing every item of those names). Throws OperationError
// when an element it needs is missing or one to be removed is not a direct child of its parent; the
// document may then be changed in part and must not be written.
void applyBridgeSettings(ConfigDocument& dom, const std::string& userName, const std::string& password,
                         const std::string& host, const std::string& port);

// readConfigDocument, applyBridgeSettings and writeConfigDocument in one, with the same failures. It
// writes the same bytes with less memory: the tree leaves out the white-space texts that the written form
// drops whatever else the element holds. (Such a text does count once an edit takes away an element's
// other children; this edit only ever adds to the elements it takes children from.)
void addBridgeSettingsToFile(const FileSystem& files, const std::string& path, const std::string& userName,
                             const std::string& password, const std::string& host, const std::string& port);

// Removes the first Hv below the first CmnServ. False, the document unchanged, when there is none.
// Throws OperationError when there is no CmnServ or the Hv is not a direct child of it.
bool removeBridgeSettings(ConfigDocument& dom);

// Removes every logger entry of the bridge from the root of a logger file. Throws OperationError when
// such an entry is not a direct child of the root.
void removeBridgeLoggers(ConfigDocument& dom);

} // namespace hvdlk
