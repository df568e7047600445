#include "xml/XmlReader.h"

#include "xml/ExpatSupport.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

namespace hvdlk {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

// CR LF and a lone CR as LF, as the parser reads line ends everywhere else.
std::string withLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

// Whether the parser reads text as a well-formed document when it is UTF-8, the encoding the written form
// declares. The parser takes more characters in names from ISO-8859-1 and UTF-16 than from UTF-8, so a name
// read from such a file may be one the written file could not hold.
bool readsAsUtf8(const std::string& text) {
    std::unique_ptr<XML_ParserStruct, expat::ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser)
        throw std::bad_alloc();
    return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
}

std::size_t occurrences(std::string_view text, char c) {
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data();
         (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))); ++p)
        ++count;
    return count;
}

// What a handler throws for a name or document type the written form cannot carry.
struct Unwritable {};

const char UTF8_BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// The names of the entities referred to in text, character references and the five predefined entities
// left out.
std::vector<std::string> entityReferences(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::size_t end = text.find(';', at);
        const std::string_view name = text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        if (name.empty() || name[0] == '#')
            continue;
        if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos")
            names.emplace_back(name);
    }
    return names;
}

// The general entities an attribute value of a document that is not standalone can refer to without losing
// text: there the parser drops a reference to an entity it took no declaration of without a word, also one
// met inside the value of an entity the attribute refers to. It takes the first declaration of a name, and
// none after a reference to a parameter entity, which it does not read. A parser of their own gathers them,
// so that the reading parser keeps handing the document type over as it stands.
class EntitiesExpandedInFull {
public:
    explicit EntitiesExpandedInFull(std::string_view bytes) : parser_(XML_ParserCreate(nullptr)) {
        if (!parser_)
            throw std::bad_alloc();
        XML_Parser p = parser_.get();
        XML_SetUserData(p, this);
        XML_SetEntityDeclHandler(p, &onEntity);
        XML_SetEndDoctypeDeclHandler(p, &onDoctypeEnd);
        XML_SetUnknownEncodingHandler(p, &expat::unknownEncoding, nullptr);
        // The reading parser has read the same bytes this far without a fault, so this one stops at the end
        // of the document type; were it to stop before, the entities it did not see would count as undeclared.
        constexpr std::size_t PIECE = 256 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            const std::size_t length = std::min(PIECE, bytes.size() - at);
            if (XML_Parse(p, bytes.data() + at, static_cast<int>(length), at + length == bytes.size()) != XML_STATUS_OK)
                break;
        }
        if (failure_)
            std::rethrow_exception(failure_);
        markLosingOnes();
    }

    bool contains(const std::string& name) const { return references_.count(name) != 0 && losing_.count(name) == 0; }

private:
    static void XMLCALL onEntity(void* data, const XML_Char* name, int isParameter, const XML_Char* value, int length,
                                 const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        if (isParameter)
            return;
        auto& self = *static_cast<EntitiesExpandedInFull*>(data);
        // An external or unparsed entity has no value; the parser refuses a reference to it in an attribute.
        const std::string_view text = value ? std::string_view(value, static_cast<std::size_t>(length)) : "";
        try {
            self.references_.emplace(name, entityReferences(text));
        } catch (...) {
            // An exception must not pass through the parser; it is thrown once the parser has returned.
            self.failure_ = std::current_exception();
            XML_StopParser(self.parser_.get(), XML_FALSE);
        }
    }

    static void XMLCALL onDoctypeEnd(void* data) {
        XML_StopParser(static_cast<EntitiesExpandedInFull*>(data)->parser_.get(), XML_FALSE);
    }

    // An entity loses a reference when it refers to one that is not declared or that loses one itself.
    void markLosingOnes() {
        std::unordered_map<std::string_view, std::vector<std::string_view>> referrers;
        std::vector<std::string_view> pending;
        for (const auto& [name, references] : references_)
            for (const std::string& reference : references) {
                referrers[reference].push_back(name);
                if (references_.count(reference) == 0)
                    pending.push_back(reference);
            }
        while (!pending.empty()) {
            const std::string_view lost = pending.back();
            pending.pop_back();
            const auto found = referrers.find(lost);
            if (found == referrers.end())
                continue;
            for (const std::string_view referrer : found->second)
                if (losing_.emplace(referrer).second)
                    pending.push_back(referrer);
        }
    }

    std::unique_ptr<XML_ParserStruct, expat::ParserFree> parser_;
    // For each general entity the parser took the declaration of, the entities its value refers to.
    std::unordered_map<std::string, std::vector<std::string>> references_;
    std::unordered_set<std::string> losing_;
    std::exception_ptr failure_;
};

} // namespace

// Builds the tree from the parser's events.
class XmlReader {
public:
    XmlReader(XmlDocument& document, WhiteSpace whiteSpace)
        : document_(document), whiteSpace_(whiteSpace), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_)
            throw std::bad_alloc();
        XML_Parser p = parser_.get();
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, &XmlReader::onStart, &XmlReader::onEnd);
        XML_SetCharacterDataHandler(p, &XmlReader::onText);
        XML_SetCommentHandler(p, &XmlReader::onComment);
        XML_SetProcessingInstructionHandler(p, &XmlReader::onInstruction);
        XML_SetXmlDeclHandler(p, &XmlReader::onDeclaration);
        // The document type is kept as it stands; everything the other handlers leave comes here, and
        // internal entities are still expanded.
        XML_SetDefaultHandlerExpand(p, &XmlReader::onOther);
        XML_SetEndDoctypeDeclHandler(p, &XmlReader::onDoctypeEnd);
        XML_SetSkippedEntityHandler(p, &XmlReader::onSkippedEntity);
        // Without a handler, a reference to an external entity would vanish from the text.
        XML_SetExternalEntityRefHandler(p, &XmlReader::onExternalEntity);
        XML_SetNotStandaloneHandler(p, &XmlReader::onNotStandalone);
        XML_SetUnknownEncodingHandler(p, &expat::unknownEncoding, nullptr);
    }

    void parse(std::string_view bytes) {
        bytes_ = bytes;
        document_.sourceSize_ = bytes.size();
        // Room for every node and attribute the text can hold; pages never written are never touched.
        document_.nodes_.reserve(2 * occurrences(bytes, '<') + 2);
        document_.attributes_.reserve(occurrences(bytes, '='));
        document_.text_.reserve(bytes.size());
        stack_.push_back(0);

        // In pieces, so that the parser never holds a copy of the whole text.
        constexpr std::size_t PIECE = 256 * 1024;
        std::size_t at = 0;
        do {
            const std::size_t length = std::min(PIECE, bytes.size() - at);
            const bool last = at + length == bytes.size();
            if (XML_Parse(parser_.get(), bytes.data() + at, static_cast<int>(length), last) != XML_STATUS_OK)
                fail();
            at += length;
        } while (at < bytes.size());
    }

private:
    static XmlReader& self(void* data) { return *static_cast<XmlReader*>(data); }

    [[noreturn]] void fail() {
        if (failure_)
            std::rethrow_exception(failure_);
        XML_Parser p = parser_.get();
        const XML_Error code = stoppedWith_ != XML_ERROR_NONE ? stoppedWith_ : XML_GetErrorCode(p);
        const std::string position = stoppedWith_ != XML_ERROR_NONE ? stoppedAt_ : currentPosition();
        // The input ran out before the root element was complete, inside its content or inside a token.
        const bool endOfInput = code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                                code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION;
        if (endOfInput && !rootDone_)
            throw IncompleteDocumentError(XML_ErrorString(XML_ERROR_NO_ELEMENTS) + position);
        throw OperationError(XML_ErrorString(code) + position);
    }

    // Where the parser is, as the failures tell it.
    std::string currentPosition() const {
        return ": line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser_.get()));
    }

    // Stops the parser with an error of its own kind, told at the current event.
    void stop(XML_Error code) {
        if (stoppedWith_ != XML_ERROR_NONE || failure_)
            return;
        stoppedWith_ = code;
        stoppedAt_ = currentPosition();
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    // Runs a handler's work; an exception must not pass through the parser, so it stops the parser instead.
    template <typename Work> void guarded(Work&& work) {
        if (stoppedWith_ != XML_ERROR_NONE || failure_)
            return;
        try {
            work();
        } catch (const Unwritable&) {
            stop(XML_ERROR_INVALID_TOKEN);
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_.get(), XML_FALSE);
        }
    }

    // The id of a name read from the file; the first time it comes, checked to be writable.
    std::uint32_t nameId(const XML_Char* name) {
        // Names come in the same order again and again (an element's name, then its attributes' names), so
        // the name that followed the previous one last time is tried first.
        const std::size_t slot = previousName_ == XmlDocument::NONE ? 0 : previousName_ + 1;
        if (slot < nextName_.size()) {
            const std::uint32_t guess = nextName_[slot];
            if (guess != XmlDocument::NONE && std::strcmp(document_.names_[guess].c_str(), name) == 0)
                return previousName_ = guess;
        } else {
            nextName_.resize(slot + 1, XmlDocument::NONE);
        }
        const std::uint32_t id = lookUpName(name);
        nextName_[slot] = id;
        return previousName_ = id;
    }

    std::uint32_t lookUpName(const XML_Char* name) {
        const auto found = document_.nameIds_.find(name);
        if (found != document_.nameIds_.end())
            return found->second;
        if (!readsAsUtf8("<" + std::string(name) + "/>"))
            throw Unwritable();
        return document_.nameId(name);
    }

    // Ends the text being gathered, whose bytes are the last ones stored, and makes it a node. With
    // WhiteSpace::WhereWritten a blank text is left out unless it is its element's one child: when another
    // child follows (beforeChild) or one came before it.
    void closeText(bool beforeChild) {
        if (!textOpen_)
            return;
        textOpen_ = false;
        XmlDocument& d = document_;
        const std::uint32_t parent = stack_.back();
        if (whiteSpace_ == WhiteSpace::WhereWritten && textBlank_ &&
            (beforeChild || d.nodes_[parent].firstChild != XmlDocument::NONE)) {
            d.text_.resize(textStart_);
            return;
        }
        const std::uint32_t index = d.addNode(XmlNode::Type::Text, parent);
        d.nodes_[index].value = {static_cast<std::uint32_t>(textStart_),
                                 static_cast<std::uint32_t>(d.text_.size() - textStart_)};
    }

    std::uint32_t addChild(XmlNode::Type type) {
        closeText(true);
        return document_.addNode(type, stack_.back());
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        XmlReader& r = self(data);
        // The attributes the tag holds come first; those after them are defaults from the document type,
        // which the written file must not gain.
        const int specified = XML_GetSpecifiedAttributeCount(r.parser_.get());
        bool lost = false;
        r.guarded([&] { lost = r.notStandalone_ && specified > 0 && r.tagMayHaveLostAReference(); });
        if (lost) {
            r.stop(XML_ERROR_NOT_STANDALONE);
            return;
        }
        r.guarded([&] {
            XmlDocument& d = r.document_;
            const std::uint32_t index = r.addChild(XmlNode::Type::Element);
            const std::uint32_t first = static_cast<std::uint32_t>(d.attributes_.size());
            std::uint32_t count = 0;
            for (const XML_Char** a = attributes; a < attributes + specified; a += 2, ++count)
                d.attributes_.push_back({r.nameId(a[0]), d.store(a[1])});
            XmlDocument::Node& node = d.nodes_[index];
            node.name = r.nameId(name);
            node.firstAttribute = first;
            node.attributeCount = count;
            r.stack_.push_back(index);
        });
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        XmlReader& r = self(data);
        r.guarded([&] {
            r.closeText(false);
            r.stack_.pop_back();
            if (r.stack_.size() == 1)
                r.rootDone_ = true;
        });
    }

    static void XMLCALL onText(void* data, const XML_Char* s, int length) {
        XmlReader& r = self(data);
        r.guarded([&] {
            XmlDocument& d = r.document_;
            if (!r.textOpen_) {
                r.textOpen_ = true;
                r.textBlank_ = true;
                r.textStart_ = d.text_.size();
            }
            const std::string_view piece(s, static_cast<std::size_t>(length));
            // The parser hands a text over in pieces; they join where they lie, at the end of the stored texts.
            if (r.textBlank_ && !isBlank(piece))
                r.textBlank_ = false;
            d.store(piece);
        });
    }

    static void XMLCALL onComment(void* data, const XML_Char* text) {
        XmlReader& r = self(data);
        if (r.insideDoctype_) {
            XML_DefaultCurrent(r.parser_.get());
            return;
        }
        r.guarded([&] {
            const std::uint32_t index = r.addChild(XmlNode::Type::Comment);
            r.document_.nodes_[index].value = r.document_.store(text);
        });
    }

    static void XMLCALL onInstruction(void* data, const XML_Char* target, const XML_Char* text) {
        XmlReader& r = self(data);
        if (r.insideDoctype_) {
            XML_DefaultCurrent(r.parser_.get());
            return;
        }
        r.guarded([&] {
            const std::uint32_t index = r.addChild(XmlNode::Type::ProcessingInstruction);
            XmlDocument& d = r.document_;
            d.nodes_[index].name = r.nameId(target);
            d.nodes_[index].value = d.store(text);
        });
    }

    // A UTF-8 byte order mark makes the file UTF-8, whatever the declaration says; read as the declared
    // encoding instead, its text would come out garbled and be written back so for good.
    static void XMLCALL onDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
        XmlReader& r = self(data);
        r.guarded([&] {
            if (encoding && r.bytes_.substr(0, 3) == UTF8_BYTE_ORDER_MARK && lowerCase(encoding) != "utf-8")
                throw OperationError("the UTF-8 byte order mark contradicts the declared encoding " +
                                     std::string(encoding) + r.currentPosition());
        });
    }

    // Markup without a handler of its own: white space around the root, CDATA section boundaries, and every
    // piece of the document type, which is gathered here.
    static void XMLCALL onOther(void* data, const XML_Char* s, int length) {
        XmlReader& r = self(data);
        const std::string_view piece(s, static_cast<std::size_t>(length));
        r.guarded([&] {
            if (r.insideDoctype_)
                r.doctype_.append(piece);
            else if (r.stack_.size() == 1 && piece == "<!DOCTYPE") {
                r.insideDoctype_ = true;
                r.doctype_.clear();
            }
        });
    }

    static void XMLCALL onDoctypeEnd(void* data) {
        XmlReader& r = self(data);
        r.guarded([&] {
            r.insideDoctype_ = false;
            const std::size_t start = r.doctype_.find_first_not_of(" \t\r\n");
            const std::string value = withLineFeeds(start == std::string::npos ? "" : r.doctype_.substr(start));
            if (!readsAsUtf8("<!DOCTYPE " + value + "><r/>"))
                throw Unwritable();
            const std::uint32_t index = r.addChild(XmlNode::Type::DocumentType);
            r.document_.nodes_[index].value = r.document_.store(value);
        });
    }

    // A reference to an entity the parser has not read the declaration of (it may stand in an external
    // part of the document type): its text is unknown, so the document cannot be kept as it is.
    static void XMLCALL onSkippedEntity(void* data, const XML_Char*, int) {
        self(data).stop(XML_ERROR_UNDEFINED_ENTITY);
    }

    // The document has an external part of its document type, which is not read, or a reference to a
    // parameter entity. A reference in an attribute value to an entity declared nowhere the parser looked
    // would then vanish from the value without a word, so such references are refused in it, as are those to
    // an entity whose value holds one.
    static int XMLCALL onNotStandalone(void* data) {
        self(data).notStandalone_ = true;
        return XML_STATUS_OK;
    }

    // Whether the start tag being reported refers to an entity whose expansion the parser may have cut
    // short, looked for in the tag's bytes (ASCII characters in any encoding the parser reads; the zero bytes
    // of UTF-16 are passed over, so a name with other characters matches a declaration only in UTF-8).
    bool tagMayHaveLostAReference() {
        int offset = 0;
        int size = 0;
        const char* context = XML_GetInputContext(parser_.get(), &offset, &size);
        const int count = XML_GetCurrentByteCount(parser_.get());
        // Without the tag's bytes nothing shows that its values are whole: such a document is refused, not
        // taken on trust.
        if (!context || count <= 0 || offset + count > size)
            return true;
        std::string ascii;
        for (int i = offset; i < offset + count; ++i)
            if (context[i] != '\0')
                ascii += context[i];
        const std::vector<std::string> names = entityReferences(ascii);
        if (names.empty())
            return false;
        if (!entities_)
            entities_ = std::make_unique<EntitiesExpandedInFull>(bytes_);
        return !std::all_of(names.begin(), names.end(),
                            [this](const std::string& name) { return entities_->contains(name); });
    }

    static int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
        return XML_STATUS_ERROR;
    }

    XmlDocument& document_;
    WhiteSpace whiteSpace_;
    std::unique_ptr<XML_ParserStruct, expat::ParserFree> parser_;
    // The open elements, the document node first.
    std::vector<std::uint32_t> stack_;
    // The text being gathered: whether there is one, where its bytes start in the stored texts, and
    // whether it is white space only so far.
    bool textOpen_ = false;
    bool textBlank_ = true;
    std::size_t textStart_ = 0;
    // The last name looked up, and for each name id (shifted by one, 0 standing for none yet) the id of the
    // name that followed it last time.
    std::uint32_t previousName_ = XmlDocument::NONE;
    std::vector<std::uint32_t> nextName_;
    bool rootDone_ = false;
    bool insideDoctype_ = false;
    bool notStandalone_ = false;
    std::string doctype_;
    // The text being read, and the entities its attribute values can refer to, gathered when first needed.
    std::string_view bytes_;
    std::unique_ptr<EntitiesExpandedInFull> entities_;
    XML_Error stoppedWith_ = XML_ERROR_NONE;
    std::string stoppedAt_;
    std::exception_ptr failure_;
};

XmlDocument parseXmlDocument(std::string_view bytes, WhiteSpace whiteSpace) {
    XmlDocument document;
    XmlReader(document, whiteSpace).parse(bytes);
    return document;
}

XmlDocument readXmlDocument(const FileSystem& files, const std::string& path, WhiteSpace whiteSpace) {
    std::string bytes;
    try {
        bytes = files.readFile(path);
    } catch (const PlatformError& error) {
        if (error.kind() == PlatformError::Kind::NotFound)
            throw MissingFileError(error.what());
        throw OperationError(error.what());
    }
    return parseXmlDocument(bytes, whiteSpace);
}

} // namespace hvdlk
