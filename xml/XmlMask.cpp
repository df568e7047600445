#include "xml/XmlMask.h"

#include "common/OperationError.h"
#include "xml/ExpatSupport.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The masking of attribute values (and of comments and the DTD that would show them) in a document's own bytes.

namespace hvdlk {

std::string_view StartTag::attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes)
        if (name == wanted)
            return value;
    return {};
}

namespace {

// The bytes of a document as a run of code units: single bytes for the encodings that keep ASCII as it is
// (UTF-8, ISO-8859-1, windows-1252), pairs for UTF-16 in either byte order.
class CodeUnits {
public:
    explicit CodeUnits(std::string_view bytes) : bytes_(bytes) {
        const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
        if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0 && at(2) != 0))
            width_ = 2, littleEndian_ = true;
        else if ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<'))
            width_ = 2, littleEndian_ = false;
    }
    std::size_t width() const { return width_; }
    // The unit at byte offset i; past the end, none.
    unsigned unit(std::size_t i) const {
        if (i + width_ > bytes_.size())
            return NONE;
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes_[k]); };
        return width_ == 1 ? b(i) : littleEndian_ ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1);
    }
    std::string encode(std::string_view ascii) const {
        std::string out;
        for (char c : ascii) {
            if (width_ == 1) {
                out += c;
            } else {
                out += littleEndian_ ? c : '\0';
                out += littleEndian_ ? '\0' : c;
            }
        }
        return out;
    }
    static constexpr unsigned NONE = 0xFFFFFFFF;

private:
    std::string_view bytes_;
    std::size_t width_ = 1;
    bool littleEndian_ = true;
};

bool isXmlSpace(unsigned unit) {
    return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n';
}

struct ValueRange {
    std::size_t offset;
    std::size_t length;
};

// Finds the values to replace, tag by tag, as the parser reports each start tag with where its bytes lie.
class AttributeValueFinder {
public:
    AttributeValueFinder(std::string_view bytes, const std::function<bool(const StartTag&, std::string_view)>& hide,
                         std::string_view marker)
        : bytes_(bytes), units_(bytes), hide_(hide), marker_(marker), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_)
            throw std::bad_alloc();
        XML_SetUserData(parser_.get(), this);
        XML_SetStartElementHandler(parser_.get(), &onStart);
        XML_SetUnknownEncodingHandler(parser_.get(), &expat::unknownEncoding, nullptr);
        if (!marker_.empty()) {
            XML_SetCommentHandler(parser_.get(), &onComment);
            XML_SetDoctypeDeclHandler(parser_.get(), &onDoctypeStart, &onDoctypeEnd);
        }
    }

    std::vector<ValueRange> find() {
        if (bytes_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw OperationError("the document is too large to read");
        if (XML_Parse(parser_.get(), bytes_.data(), static_cast<int>(bytes_.size()), XML_TRUE) != XML_STATUS_OK) {
            if (failure_)
                std::rethrow_exception(failure_);
            throw OperationError(std::string(XML_ErrorString(XML_GetErrorCode(parser_.get()))) + ": line " +
                                 std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ", column " +
                                 std::to_string(XML_GetCurrentColumnNumber(parser_.get())));
        }
        // The internal DTD goes whole when it holds the marker or a hidden value takes text from it (an entity).
        if (doctype_ && (doctypeHoldsMarker_ || hiddenValueReferences_))
            ranges_.push_back(*doctype_);
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const ValueRange& a, const ValueRange& b) { return a.offset < b.offset; });
        return ranges_;
    }

private:
    // Where the event the parser reports lies in the bytes: its start and its end.
    std::pair<std::size_t, std::size_t> eventBytes() const {
        const XML_Index start = XML_GetCurrentByteIndex(parser_.get());
        const int count = XML_GetCurrentByteCount(parser_.get());
        if (start < 0 || count < 0 || static_cast<std::size_t>(start) + static_cast<std::size_t>(count) > bytes_.size())
            throw OperationError("the parser did not tell where a part of the document lies");
        return {static_cast<std::size_t>(start), static_cast<std::size_t>(start) + static_cast<std::size_t>(count)};
    }

    // The text of bytes [from, to) as ASCII, for finding the marker: any other character is no part of it.
    std::string asciiOf(std::size_t from, std::size_t to) const {
        std::string text;
        for (std::size_t at = from; at < to; at += units_.width()) {
            const unsigned unit = units_.unit(at);
            text += unit < 0x80 ? static_cast<char>(unit) : '\x7F';
        }
        return text;
    }

    // Runs a handler's step; a failure stops the parser and is thrown again by find().
    template <typename Step> static void guarded(void* data, Step step) {
        auto& self = *static_cast<AttributeValueFinder*>(data);
        try {
            step(self);
        } catch (...) {
            self.failure_ = std::current_exception();
            XML_StopParser(self.parser_.get(), XML_FALSE);
        }
    }

    // A comment that holds the marker (an item commented out) is hidden whole, between "<!--" and "-->". One
    // inside the DTD goes with the DTD.
    static void XMLCALL onComment(void* data, const XML_Char* text) {
        guarded(data, [text](AttributeValueFinder& self) {
            if (self.inDoctype_ || std::string_view(text).find(self.marker_) == std::string_view::npos)
                return;
            const auto [start, end] = self.eventBytes();
            const std::size_t w = self.units_.width();
            if (end - start >= 7 * w)
                self.ranges_.push_back({start + 4 * w, end - start - 7 * w});
        });
    }
    static void XMLCALL onDoctypeStart(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(data, [](AttributeValueFinder& self) {
            self.inDoctype_ = true;
            // The parser tells of it once it has read up to its name or its "[": back to where it starts.
            const std::size_t reported = self.eventBytes().second;
            const std::size_t found = self.asciiOf(0, reported).rfind("<!DOCTYPE");
            if (found == std::string::npos)
                throw OperationError("the parser did not tell where the document type lies");
            self.doctypeStart_ = found * self.units_.width();
        });
    }
    // Everything between "<!DOCTYPE" and its closing ">".
    static void XMLCALL onDoctypeEnd(void* data) {
        guarded(data, [](AttributeValueFinder& self) {
            self.inDoctype_ = false;
            const std::size_t end = self.eventBytes().second;
            const std::size_t w = self.units_.width();
            const std::size_t from = self.doctypeStart_ + 9 * w;
            if (end < from + w)
                return;
            self.doctype_ = ValueRange{from, end - w - from};
            self.doctypeHoldsMarker_ = self.asciiOf(from, end - w).find(self.marker_) != std::string::npos;
        });
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        guarded(data, [name, attributes](AttributeValueFinder& self) { self.startTag(name, attributes); });
    }

    void startTag(const XML_Char* name, const XML_Char** attributes) {
        StartTag tag{name, {}};
        for (const XML_Char** a = attributes; *a; a += 2)
            tag.attributes.emplace_back(a[0], a[1]);
        const XML_Index start = XML_GetCurrentByteIndex(parser_.get());
        const int count = XML_GetCurrentByteCount(parser_.get());
        if (start < 0 || count <= 0 ||
            static_cast<std::size_t>(start) + static_cast<std::size_t>(count) > bytes_.size())
            throw OperationError("the parser did not tell where a start tag lies");
        // The tag as written: '<', its name, then "name = 'value'" pairs with white space around them. The
        // parser has read it as well-formed, so this walk only has to find the pieces.
        const std::size_t w = units_.width();
        const std::size_t end = static_cast<std::size_t>(start) + static_cast<std::size_t>(count);
        std::size_t at = static_cast<std::size_t>(start) + w;
        const auto skipSpace = [&] {
            while (at < end && isXmlSpace(units_.unit(at)))
                at += w;
        };
        while (at < end && !isXmlSpace(units_.unit(at)) && units_.unit(at) != '/' && units_.unit(at) != '>')
            at += w;
        for (;;) {
            skipSpace();
            if (at >= end || units_.unit(at) == '/' || units_.unit(at) == '>')
                return;
            std::string attributeName;
            while (at < end && !isXmlSpace(units_.unit(at)) && units_.unit(at) != '=') {
                const unsigned unit = units_.unit(at);
                // Names are compared as ASCII; another character can match no name asked for.
                attributeName += unit < 0x80 ? static_cast<char>(unit) : '\x7F';
                at += w;
            }
            skipSpace();
            at += w; // '='
            skipSpace();
            const unsigned quote = units_.unit(at);
            at += w;
            const std::size_t valueStart = at;
            while (at < end && units_.unit(at) != quote)
                at += w;
            if (at >= end || (quote != '"' && quote != '\''))
                throw OperationError("a start tag could not be read");
            if (hide_(tag, attributeName)) {
                ranges_.push_back({valueStart, at - valueStart});
                hiddenValueReferences_ =
                    hiddenValueReferences_ || asciiOf(valueStart, at).find('&') != std::string::npos;
            }
            at += w;
        }
    }

    std::string_view bytes_;
    CodeUnits units_;
    const std::function<bool(const StartTag&, std::string_view)>& hide_;
    std::string_view marker_;
    std::unique_ptr<XML_ParserStruct, expat::ParserFree> parser_;
    std::vector<ValueRange> ranges_;
    std::exception_ptr failure_;
    bool inDoctype_ = false;
    std::size_t doctypeStart_ = 0;
    std::optional<ValueRange> doctype_;
    bool doctypeHoldsMarker_ = false;
    bool hiddenValueReferences_ = false;
};

} // namespace

std::string withAttributeValuesReplaced(std::string_view bytes,
                                        const std::function<bool(const StartTag&, std::string_view)>& hide,
                                        std::string_view replacement, std::string_view marker) {
    const std::vector<ValueRange> ranges = AttributeValueFinder(bytes, hide, marker).find();
    const std::string encoded = CodeUnits(bytes).encode(replacement);
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;
    for (const ValueRange& range : ranges) {
        out.append(bytes.substr(copied, range.offset - copied)).append(encoded);
        copied = range.offset + range.length;
    }
    out.append(bytes.substr(copied));
    return out;
}

} // namespace hvdlk
