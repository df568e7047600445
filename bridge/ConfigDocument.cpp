#include "bridge/ConfigDocument.h"

#include "bridge/XmlText.h"

#include <cctype>
#include <cstring>

namespace hvdlk {

namespace {

// White space between elements, comments and processing instructions stay in the tree; the declaration
// does not, since the writer puts its own.
constexpr unsigned PARSE_OPTIONS =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

struct Item {
    const char* name;
    const char* type;
    const char* value;
};

constexpr Item STORAGE_ITEMS[] = {
    {"FilepoolPreallocationOff", "Boolean", "1"},
    {"DisableLowDiskSpaceDeletionOnSecondaryDataVolume", "Boolean", "1"},
    {"PrimaryDbSizeApproximationFactor", "Float", "0.05"},
};

constexpr const char* BRIDGE_LOGGERS[] = {
    "CmnServ.HvStorage.HvDeviceInfoCacheManager", "CmnServ.HvStorage.HvTimelineLoader",
    "CmnServ.HvStorage.HvTimelineLoaderManager",  "CmnServ.HvStorage.HvStreamController",
    "CmnServ.HvStorage.HvClipLookupUtil",         "CmnServ.MediaServer.Detail.MediaQueryHandler",
};

// The node after node in document order among the descendants of scope, or null after the last.
pugi::xml_node nextBelow(pugi::xml_node node, pugi::xml_node scope) {
    if (node.first_child())
        return node.first_child();
    while (!node.next_sibling()) {
        node = node.parent();
        if (!node || node == scope)
            return {};
    }
    return node.next_sibling();
}

bool startsWith(std::string_view text, std::size_t pos, std::string_view prefix) {
    return text.compare(pos, prefix.size(), prefix) == 0;
}

// Whether the parser failed because the text ends before its root element is complete (cut off while an
// element is open or inside a tag, comment or other token), rather than on a fault earlier in the text.
// Tokens are scanned just far enough to follow the nesting depth; the parser has judged the rest.
bool endsInsideRoot(std::string_view text, std::size_t errorOffset) {
    std::size_t i = 0;
    std::size_t completeUpTo = 0; // just after the last complete token
    std::size_t depth = 0;
    auto unfinishedFrom = [&](std::size_t start) { return errorOffset >= start; };
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        std::size_t start = i;
        std::size_t end = std::string_view::npos;
        if (startsWith(text, i, "<!--")) {
            end = text.find("-->", i + 4);
            if (end != std::string_view::npos)
                end += 3;
        } else if (startsWith(text, i, "<![CDATA[")) {
            end = text.find("]]>", i + 9);
            if (end != std::string_view::npos)
                end += 3;
        } else if (startsWith(text, i, "<?")) {
            end = text.find("?>", i + 2);
            if (end != std::string_view::npos)
                end += 2;
        } else if (startsWith(text, i, "<!")) {
            int brackets = 0;
            for (std::size_t j = i + 2; j < text.size(); ++j) {
                if (text[j] == '[')
                    ++brackets;
                else if (text[j] == ']')
                    --brackets;
                else if (text[j] == '>' && brackets <= 0) {
                    end = j + 1;
                    break;
                }
            }
        } else {
            bool endTag = startsWith(text, i, "</");
            char quote = 0;
            for (std::size_t j = i + 1; j < text.size(); ++j) {
                if (quote) {
                    if (text[j] == quote)
                        quote = 0;
                } else if (!endTag && (text[j] == '"' || text[j] == '\'')) {
                    quote = text[j];
                } else if (text[j] == '>') {
                    end = j + 1;
                    break;
                }
            }
            if (end == std::string_view::npos)
                return unfinishedFrom(start);
            if (endTag) {
                // An end tag that closes the root, or a stray one: either way not a cut-off root.
                if (depth <= 1)
                    return false;
                --depth;
            } else if (text[end - 2] == '/') {
                if (depth == 0)
                    return false;
            } else {
                ++depth;
            }
            completeUpTo = i = end;
            continue;
        }
        if (end == std::string_view::npos)
            return unfinishedFrom(start);
        completeUpTo = i = end;
    }
    // The parser reports running out of text at the last character.
    return errorOffset + 1 >= completeUpTo;
}

std::string readFailure(std::string_view text, const pugi::xml_parse_result& result) {
    auto offset = static_cast<std::size_t>(result.offset);
    if (result.status == pugi::status_no_document_element || endsInsideRoot(text, offset))
        return "no element found: " + xmltext::position(text, text.size());
    return std::string(result.description()) + ": " + xmltext::position(text, offset);
}

// Whether the processing instruction target at text[at] is "xml" in any case, which the parser takes for the
// declaration wherever it stands.
bool isDeclarationTarget(std::string_view text, std::size_t at) {
    if (at + 3 > text.size())
        return false;
    for (std::size_t k = 0; k < 3; ++k)
        if ((text[at + k] | 0x20) != "xml"[k])
            return false;
    if (at + 3 == text.size())
        return true;
    const auto next = static_cast<unsigned char>(text[at + 3]);
    const bool nameCharacter = next >= 0x80 || std::isalnum(next) || next == '_' || next == ':' || next == '-' ||
                               next == '.';
    return !nameCharacter;
}

// What the parser lets pass although XML allows it nowhere: outside the root element text (which the parser
// drops), CDATA sections and further elements (which it keeps, and the writer would write); and anywhere but
// at the start an XML declaration (which it drops, joining the texts around it). The first such thing, as the
// failure text, or nothing. Meant for a text the parser has accepted: tokens are followed just far enough to
// know the depth.
std::optional<std::string> faultParserLetsPass(std::string_view text) {
    std::size_t depth = 0;
    bool rootDone = false;
    auto fault = [&](std::size_t at) {
        return std::string(rootDone ? "junk after document element" : "syntax error") + ": " +
               xmltext::position(text, at);
    };
    auto after = [&](std::size_t from, std::string_view end) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            if (depth > 0) {
                const std::size_t next = text.find('<', i);
                i = next == std::string_view::npos ? text.size() : next;
                continue;
            }
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                return fault(i);
            ++i;
            continue;
        }
        const std::size_t start = i;
        if (startsWith(text, i, "<!--")) {
            i = after(i + 4, "-->");
        } else if (startsWith(text, i, "<![CDATA[")) {
            if (depth == 0)
                return fault(start);
            i = after(i + 9, "]]>");
        } else if (startsWith(text, i, "<?")) {
            if (i > 0 && isDeclarationTarget(text, i + 2))
                return "XML or text declaration not at start of entity: " + xmltext::position(text, start);
            i = after(i + 2, "?>");
        } else if (startsWith(text, i, "<!")) {
            if (depth == 0 && rootDone)
                return fault(start);
            i = xmltext::afterDeclaration(text, i);
        } else {
            const bool endTag = startsWith(text, i, "</");
            if (!endTag && depth == 0 && rootDone)
                return fault(start);
            char quote = 0;
            for (++i; i < text.size() && (quote || text[i] != '>'); ++i) {
                if (quote)
                    quote = text[i] == quote ? 0 : quote;
                else if (text[i] == '"' || text[i] == '\'')
                    quote = text[i];
            }
            const bool empty = !endTag && i < text.size() && text[i - 1] == '/';
            ++i;
            if (endTag)
                depth -= depth > 0 ? 1 : 0;
            else if (!empty)
                ++depth;
            if (depth == 0)
                rootDone = true;
        }
    }
    return std::nullopt;
}

// The reader ends lines with one LF everywhere (XML asks for it throughout), but the parser leaves CR LF and
// CR in processing instructions and the document type as they are. The writer, which ends every line with
// CR LF, would then add a CR on every rewrite, and cannot write a raw CR there at all.
void normalizeLineEnds(pugi::xml_document& document) {
    for (pugi::xml_node node = document.first_child(); node; node = nextBelow(node, document)) {
        if (node.type() != pugi::node_pi && node.type() != pugi::node_doctype)
            continue;
        const char* value = node.value();
        if (!std::strchr(value, '\r'))
            continue;
        std::string normalized;
        for (const char* p = value; *p; ++p) {
            if (*p != '\r')
                normalized += *p;
            else if (p[1] != '\n')
                normalized += '\n';
        }
        node.set_value(normalized.c_str());
    }
}

// A CDATA section is text like any other, so it joins the text around it: the writer writes it as text,
// and the file read back holds one text where the first held several pieces.
void mergeCdata(pugi::xml_document& document) {
    std::vector<pugi::xml_node> parents;
    for (pugi::xml_node node = document.first_child(); node; node = nextBelow(node, document))
        if (node.type() == pugi::node_cdata && (parents.empty() || parents.back() != node.parent()))
            parents.push_back(node.parent());
    auto isText = [](pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; };
    for (pugi::xml_node parent : parents) {
        for (pugi::xml_node child = parent.first_child(); child;) {
            if (!isText(child)) {
                child = child.next_sibling();
                continue;
            }
            pugi::xml_node last = child;
            bool hasCdata = child.type() == pugi::node_cdata;
            std::string joined = child.value();
            while (last.next_sibling() && isText(last.next_sibling())) {
                last = last.next_sibling();
                hasCdata = hasCdata || last.type() == pugi::node_cdata;
                joined += last.value();
            }
            pugi::xml_node after = last.next_sibling();
            if (hasCdata) {
                if (!joined.empty())
                    parent.insert_child_before(pugi::node_pcdata, child).set_value(joined.c_str());
                for (pugi::xml_node gone = child; gone != after;) {
                    pugi::xml_node next = gone.next_sibling();
                    parent.remove_child(gone);
                    gone = next;
                }
            }
            child = after;
        }
    }
}

pugi::xml_node requireElement(pugi::xml_node scope, const char* tag, const char* scopeName) {
    pugi::xml_node found = findFirstElement(scope, tag);
    if (!found)
        throw OperationError(std::string("missing ") + tag + " element below " + scopeName);
    return found;
}

void requireDirectChild(pugi::xml_node parent, pugi::xml_node child, const char* parentName) {
    if (child.parent() != parent)
        throw OperationError(std::string(child.name()) + " element is not a direct child of " + parentName +
                             " and cannot be removed");
}

// Checks every element first: removing one frees its subtree, which may hold another of them.
void removeAll(pugi::xml_node parent, const std::vector<pugi::xml_node>& children, const char* parentName) {
    for (pugi::xml_node child : children)
        requireDirectChild(parent, child, parentName);
    for (pugi::xml_node child : children)
        parent.remove_child(child);
}

bool isStorageItemName(const char* name) {
    for (const Item& item : STORAGE_ITEMS)
        if (std::strcmp(item.name, name) == 0)
            return true;
    return false;
}

} // namespace

ConfigDocument::ConfigDocument() : xml_(std::make_unique<pugi::xml_document>()) {}
ConfigDocument::~ConfigDocument() = default;
ConfigDocument::ConfigDocument(ConfigDocument&&) noexcept = default;
ConfigDocument& ConfigDocument::operator=(ConfigDocument&&) noexcept = default;

namespace {

std::string readBytes(const FileSystem& files, const std::string& path) {
    try {
        return files.readFile(path);
    } catch (const PlatformError& error) {
        if (error.kind() == PlatformError::Kind::NotFound)
            throw MissingFileError(error.what());
        throw OperationError(error.what());
    }
}

} // namespace

ConfigDocument readConfigDocument(const FileSystem& files, const std::string& path) {
    return parseConfigDocument(readBytes(files, path));
}

ConfigDocument parseConfigDocument(std::string bytes) { return ConfigDocument::parse(std::move(bytes), true); }

ConfigDocument ConfigDocument::parse(std::string bytes, bool allWhiteSpace) {
    std::string text = xmltext::toUtf8(std::move(bytes));
    ConfigDocument dom;
    pugi::xml_parse_result result = dom.load(text, allWhiteSpace, false);
    if (!result)
        throw OperationError(readFailure(text, result));
    if (std::optional<std::string> fault = faultParserLetsPass(text))
        throw OperationError(*fault);
    return dom;
}

std::optional<ConfigDocument> ConfigDocument::parseInPlace(std::string bytes, bool allWhiteSpace) {
    ConfigDocument dom;
    dom.source_ = std::make_unique<std::string>(xmltext::toUtf8(std::move(bytes)));
    // Looked at before the parse cuts the text up.
    const bool wellFormed = !faultParserLetsPass(*dom.source_);
    if (!dom.load(*dom.source_, allWhiteSpace, true) || !wellFormed)
        return std::nullopt;
    return dom;
}

pugi::xml_parse_result ConfigDocument::load(std::string& text, bool allWhiteSpace, bool inPlace) {
    sourceSize_ = text.size();
    bool hasCdata = text.find("<![CDATA[") != std::string::npos;
    bool hasCr = text.find('\r') != std::string::npos;
    // Joining CDATA sections with the texts around them needs every text, white space included.
    const unsigned options =
        allWhiteSpace || hasCdata ? PARSE_OPTIONS : (PARSE_OPTIONS & ~pugi::parse_ws_pcdata) | pugi::parse_ws_pcdata_single;
    pugi::xml_parse_result result =
        inPlace ? xml_->load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8)
                : xml_->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (result && hasCr)
        normalizeLineEnds(*xml_);
    if (result && hasCdata)
        mergeCdata(*xml_);
    return result;
}

void addBridgeSettingsToFile(const FileSystem& files, const std::string& path, const std::string& userName,
                             const std::string& password, const std::string& host, const std::string& port) {
    // In place, so that the text is not held twice; a text the reader refuses is read again for its account.
    std::optional<ConfigDocument> dom = ConfigDocument::parseInPlace(readBytes(files, path), false);
    if (!dom)
        dom = readConfigDocument(files, path);
    applyBridgeSettings(*dom, userName, password, host, port);
    writeConfigDocument(files, *dom, path);
}

pugi::xml_node findFirstElement(pugi::xml_node scope, const char* tag) {
    for (pugi::xml_node node = scope.first_child(); node; node = nextBelow(node, scope))
        if (node.type() == pugi::node_element && std::strcmp(node.name(), tag) == 0)
            return node;
    return {};
}

std::vector<pugi::xml_node> findElements(pugi::xml_node scope, const char* tag) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node node = scope.first_child(); node; node = nextBelow(node, scope))
        if (node.type() == pugi::node_element && std::strcmp(node.name(), tag) == 0)
            found.push_back(node);
    return found;
}

pugi::xml_node createConfigItem(pugi::xml_node parent, const std::string& name, const std::string& type,
                                const std::string& value) {
    for (const std::string* text : {&name, &type, &value})
        if (text->find('\0') != std::string::npos)
            throw OperationError("a configuration item holds a NUL character, which XML cannot hold");
    pugi::xml_node item = parent.append_child("ConfigItem");
    item.append_attribute("name").set_value(name.c_str());
    item.append_attribute("type").set_value(type.c_str());
    item.append_attribute("value").set_value(value.c_str());
    return item;
}

void applyBridgeSettings(ConfigDocument& dom, const std::string& userName, const std::string& password,
                         const std::string& host, const std::string& port) {
    pugi::xml_node root = dom.root();
    pugi::xml_node servers = requireElement(root, "CmnServ", "the root element");
    if (pugi::xml_node old = findFirstElement(servers, "Hv")) {
        requireDirectChild(servers, old, "CmnServ");
        servers.remove_child(old);
    }
    pugi::xml_node bridge = servers.append_child("Hv");
    createConfigItem(bridge, "HvUsernames", "String", userName);
    createConfigItem(bridge, "HvPasswords", "String", password);
    createConfigItem(bridge, "HvHosts", "String", host);
    createConfigItem(bridge, "HvPorts", "String", port);

    pugi::xml_node system = requireElement(root, "CmnSys", "the root element");
    pugi::xml_node storage = requireElement(system, "Storage", "CmnSys");
    std::vector<pugi::xml_node> replaced;
    for (pugi::xml_node item : findElements(storage, "ConfigItem"))
        if (isStorageItemName(item.attribute("name").value()))
            replaced.push_back(item);
    removeAll(storage, replaced, "Storage");
    for (const Item& item : STORAGE_ITEMS)
        createConfigItem(storage, item.name, item.type, item.value);
}

bool removeBridgeSettings(ConfigDocument& dom) {
    pugi::xml_node servers = requireElement(dom.root(), "CmnServ", "the root element");
    pugi::xml_node bridge = findFirstElement(servers, "Hv");
    if (!bridge)
        return false;
    requireDirectChild(servers, bridge, "CmnServ");
    servers.remove_child(bridge);
    return true;
}

void removeBridgeLoggers(ConfigDocument& dom) {
    pugi::xml_node root = dom.root();
    for (const char* name : BRIDGE_LOGGERS) {
        std::vector<pugi::xml_node> entries;
        for (pugi::xml_node logger : findElements(root, "logger"))
            if (std::strcmp(logger.attribute("name").value(), name) == 0)
                entries.push_back(logger);
        removeAll(root, entries, "the root element");
    }
}

} // namespace hvdlk
