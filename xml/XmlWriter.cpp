// The one written form of configuration documents. It is fixed to the byte so that writing a document the
// tool has written before, edited the same way, gives the same file again.

#include "xml/XmlWriter.h"

#include "common/OperationError.h"
#include "common/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace hvdlk {

namespace {

// The growing buffer the form is made in. The form is made of many pieces of a few bytes each, so appending
// is inline and checks the room once.
class FormBuffer {
public:
    void reserve(std::size_t size) {
        if (size > capacity_)
            reallocate(size);
    }
    void append(const char* bytes, std::size_t count) {
        if (capacity_ - size_ < count)
            reallocate(std::max(2 * capacity_, size_ + count));
        std::memcpy(data_.get() + size_, bytes, count);
        size_ += count;
    }
    FormBuffer& operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    FormBuffer& operator+=(char c) {
        if (size_ == capacity_)
            reallocate(std::max<std::size_t>(2 * capacity_, 64));
        data_[size_++] = c;
        return *this;
    }
    void appendRepeated(std::size_t count, char c) {
        if (capacity_ - size_ < count)
            reallocate(std::max(2 * capacity_, size_ + count));
        std::memset(data_.get() + size_, c, count);
        size_ += count;
    }
    // Drops the first count bytes.
    void eraseFront(std::size_t count) {
        std::memmove(data_.get(), data_.get() + count, size_ - count);
        size_ -= count;
    }
    void clear() { size_ = 0; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char back() const { return data_[size_ - 1]; }
    char operator[](std::size_t i) const { return data_[i]; }
    std::string_view view(std::size_t count) const { return {data_.get(), count}; }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    void reallocate(std::size_t capacity) {
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (size_ > 0)
            std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What a character turns into depends on where it is written. Text and attribute values are written
// in ASCII, everything else as a character reference: the declaration names no encoding, so any reader
// takes the file as UTF-8, and a reference reads back the same under every 8-bit code page as well.
// Names, comments and processing instructions cannot hold references; they are written in UTF-8, which
// is what the declaration promises.
enum class Place { Text, Attribute, Raw };

// Bytes that need more than copying in a place: 1.
constexpr std::array<unsigned char, 256> specialBytes(Place place) {
    std::array<unsigned char, 256> special{};
    for (int c = 0; c < 256; ++c) {
        bool control = c < 0x20 && c != '\t' && c != '\n';
        bool markup = c == '&' || c == '<' || c == '>' || c == '"';
        switch (place) {
        case Place::Text:
            // A raw CR would come back as a line break.
            special[c] = control || markup || c >= 0x80;
            break;
        case Place::Attribute:
            // A reader turns raw tabs and line breaks in a value into blanks.
            special[c] = control || markup || c == '\t' || c == '\n' || c >= 0x80;
            break;
        case Place::Raw:
            special[c] = control || c >= 0x80;
            break;
        }
    }
    return special;
}

constexpr auto TEXT_SPECIAL = specialBytes(Place::Text);
constexpr auto ATTRIBUTE_SPECIAL = specialBytes(Place::Attribute);
constexpr auto RAW_SPECIAL = specialBytes(Place::Raw);

void appendReference(FormBuffer& out, char32_t c) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c));
    out += "&#";
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
    out += ';';
}

// True for the characters XML 1.0 allows in a document.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends s as it is written in place; false, with out partly written, when it holds a character that
// cannot be written there (a control character, malformed UTF-8, U+FFFE, U+FFFF).
template <Place place> bool append(FormBuffer& out, std::string_view s) {
    const auto& special = place == Place::Text        ? TEXT_SPECIAL
                          : place == Place::Attribute ? ATTRIBUTE_SPECIAL
                                                      : RAW_SPECIAL;
    const char* const end = s.data() + s.size();
    const char* run = s.data();
    const char* p = run;
    for (;;) {
        while (p != end && !special[static_cast<unsigned char>(*p)])
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            return true;
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            if (place == Place::Raw)
                return false;
            out += "&#13;";
            break;
        default: {
            if (c < 0x80)
                return false;
            char32_t decoded = 0;
            const std::string_view rest(p, static_cast<std::size_t>(end - p));
            const std::size_t length = utf8::decode(rest.substr(0, 4), 0, decoded);
            if (length == 0 || !isXmlChar(decoded))
                return false;
            if (place == Place::Raw)
                out.append(p, length);
            else
                appendReference(out, decoded);
            p += length;
            run = p;
            continue;
        }
        }
        ++p;
        run = p;
    }
}

[[noreturn]] void unwritable(const std::string& what) {
    throw OperationError("cannot write the document: " + what +
                         " holds a character that XML cannot hold (a control character or malformed UTF-8)");
}

// Texts that hold only blanks, tabs and line breaks give lines the blank-line rule drops anyway.
bool isBlankText(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n')
            return false;
    return true;
}

class Writer {
public:
    explicit Writer(FormBuffer& out) : out_(out) {}

    // Writes node at depth; true when it is an element whose children follow, one per line.
    bool node(XmlNode node, std::size_t depth) {
        switch (node.type()) {
        case XmlNode::Type::Element:
            return element(node, depth);
        case XmlNode::Type::Text:
            if (isBlankText(node.value()))
                return false;
            indent(depth);
            if (!append<Place::Text>(out_, node.value()))
                unwritable("the text of element \"" + std::string(node.parent().name()) + "\"");
            out_ += '\n';
            return false;
        case XmlNode::Type::Comment:
            indent(depth);
            out_ += "<!--";
            if (!append<Place::Raw>(out_, node.value()))
                unwritable("a comment");
            out_ += "-->\n";
            return false;
        case XmlNode::Type::ProcessingInstruction:
            indent(depth);
            out_ += "<?";
            name(node.name());
            if (!node.value().empty()) {
                out_ += ' ';
                if (!append<Place::Raw>(out_, node.value()))
                    unwritable("the processing instruction \"" + std::string(node.name()) + "\"");
            }
            out_ += "?>\n";
            return false;
        case XmlNode::Type::DocumentType:
            indent(depth);
            out_ += "<!DOCTYPE ";
            if (!append<Place::Raw>(out_, node.value()))
                unwritable("the document type");
            out_ += ">\n";
            return false;
        case XmlNode::Type::Document:
            break;
        }
        return false;
    }

    void endTag(XmlNode element, std::size_t depth) {
        indent(depth);
        out_ += "</";
        name(element.name());
        out_ += ">\n";
    }

private:
    bool element(XmlNode element, std::size_t depth) {
        indent(depth);
        out_ += '<';
        name(element.name());
        for (std::size_t i = 0, count = element.attributeCount(); i < count; ++i) {
            out_ += ' ';
            name(element.attributeName(i));
            out_ += "=\"";
            if (!append<Place::Attribute>(out_, element.attributeValue(i)))
                unwritable("the value of attribute \"" + std::string(element.attributeName(i)) + "\" of element \"" +
                           std::string(element.name()) + "\"");
            out_ += '"';
        }
        XmlNode first = element.firstChild();
        if (!first) {
            out_ += "/>\n";
            return false;
        }
        if (!first.nextSibling() && first.type() == XmlNode::Type::Text) {
            out_ += '>';
            if (!append<Place::Text>(out_, first.value()))
                unwritable("the text of element \"" + std::string(element.name()) + "\"");
            endTag(element, 0);
            return false;
        }
        out_ += ">\n";
        return true;
    }

    void name(std::string_view name) {
        if (!append<Place::Raw>(out_, name))
            unwritable("an element or attribute name");
    }

    void indent(std::size_t depth) { out_.appendRepeated(depth, '\t'); }

    FormBuffer& out_;
};

// Appends text to out without the lines that hold only blanks and tabs after a line break, ending lines
// with CR LF, in linear time. text is a piece of the written form that starts where the form starts or at
// a line break, and that ends where the form ends or just before a line break that begins the next piece.
void appendWithoutBlankLines(std::string_view text, FormBuffer& out) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t read = 0;
    while (read < size) {
        const void* found = std::memchr(data + read, '\n', size - read);
        std::size_t stop = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        out.append(data + read, stop - read);
        read = stop;
        if (read == size)
            break;
        std::size_t lastBreak = read;
        for (std::size_t i = read + 1; i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n'); ++i)
            if (data[i] == '\n')
                lastBreak = i;
        out += "\r\n";
        read = lastBreak + 1;
    }
}

// Where the complete lines of form end: at the line break that starts the white space at its end, which
// may still grow into blank lines to be dropped. 0 when that white space holds no line break.
std::size_t completeLinesEnd(const FormBuffer& form) {
    std::size_t end = form.size();
    while (end > 0 && (form[end - 1] == ' ' || form[end - 1] == '\t' || form[end - 1] == '\n'))
        --end;
    std::size_t firstBreak = form.view().find('\n', end);
    return firstBreak == std::string_view::npos ? 0 : firstBreak;
}

} // namespace

void formatXmlDocument(const XmlDocument& dom, const std::function<void(std::string_view)>& sink,
                       std::size_t pieceSize) {
    FormBuffer form;
    form.reserve(std::min(pieceSize, dom.sourceSize() + dom.sourceSize() / 8) + 256);
    FormBuffer piece;
    piece.reserve(std::min(pieceSize, dom.sourceSize() + dom.sourceSize() / 8) + 256);
    // Hands the complete lines of the form on; the rest stays for the next piece.
    auto pass = [&](bool last) {
        std::size_t end = last ? form.size() : completeLinesEnd(form);
        if (end == 0)
            return;
        piece.clear();
        appendWithoutBlankLines(form.view(end), piece);
        form.eraseFront(end);
        if (last && (piece.empty() || piece.back() != '\n'))
            piece += "\r\n";
        sink(piece.view());
    };

    form += "<?xml version=\"1.0\" ?>\n";
    Writer writer(form);
    const XmlNode document = dom.node();
    std::size_t depth = 0;
    for (XmlNode node = document.firstChild(); node;) {
        if (form.size() >= pieceSize)
            pass(false);
        if (writer.node(node, depth)) {
            node = node.firstChild();
            ++depth;
            continue;
        }
        XmlNode next = node.nextSibling();
        while (!next && node.parent() != document) {
            node = node.parent();
            writer.endTag(node, --depth);
            next = node.nextSibling();
        }
        node = next;
    }
    pass(true);
}

std::string formatXmlDocument(const XmlDocument& dom) {
    std::string out;
    out.reserve(dom.sourceSize() + dom.sourceSize() / 8 + 256);
    formatXmlDocument(dom, [&out](std::string_view piece) { out += piece; });
    return out;
}

void writeXmlDocument(FileSystem& files, const XmlDocument& dom, const std::string& path) {
    try {
        // The form goes to the file in pieces, so that a large document is never held a second time; a
        // character the form cannot carry ends the replacement before it is committed.
        std::unique_ptr<FileReplacement> replacement = files.beginReplacement(path);
        formatXmlDocument(dom, [&replacement](std::string_view piece) { replacement->write(piece); });
        replacement->commit();
    } catch (const PlatformError& error) {
        throw OperationError(error.what());
    }
}

} // namespace hvdlk
