// The one written form of configuration documents. It is fixed to the byte so that writing a document the
// tool has written before, edited the same way, gives the same file again.

#include "bridge/ConfigDocument.h"

#include "bridge/XmlText.h"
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

// What a character turns into depends on where it is written. Text and attribute values are written
// in ASCII, everything else as a character reference: the declaration names no encoding, so any reader
// takes the file as UTF-8, and a reference reads back the same under every 8-bit code page as well.
// Names, comments and processing instructions cannot hold references; they are written in UTF-8, which
// is what the declaration promises.
enum class Place { Text, Attribute, Raw };

// Bytes that need more than copying in a place: 1, and the terminating NUL.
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

void appendReference(std::string& out, char32_t c) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c));
    out += "&#";
    out.append(digits, result.ptr);
    out += ';';
}

// Appends s as it is written in place; false, with out partly written, when it holds a character that
// cannot be written there (a control character, malformed UTF-8, U+FFFE, U+FFFF).
template <Place place> bool append(std::string& out, const char* s) {
    const auto& special = place == Place::Text        ? TEXT_SPECIAL
                          : place == Place::Attribute ? ATTRIBUTE_SPECIAL
                                                      : RAW_SPECIAL;
    const char* run = s;
    const char* p = s;
    for (;;) {
        auto c = static_cast<unsigned char>(*p);
        if (!special[c]) {
            ++p;
            continue;
        }
        out.append(run, p);
        switch (c) {
        case 0:
            return true;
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
            std::size_t length = utf8::decode(std::string_view(p, ::strnlen(p, 4)), 0, decoded);
            if (length == 0 || !xmltext::isXmlChar(decoded))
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
bool isBlankText(const char* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n')
            return false;
    return true;
}

bool isText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // Writes node at depth; true when it is an element whose children follow, one per line.
    bool node(pugi::xml_node node, std::size_t depth) {
        switch (node.type()) {
        case pugi::node_element:
            return element(node, depth);
        case pugi::node_pcdata:
        case pugi::node_cdata:
            if (isBlankText(node.value()))
                return false;
            indent(depth);
            if (!append<Place::Text>(out_, node.value()))
                unwritable(std::string("the text of element \"") + node.parent().name() + "\"");
            out_ += '\n';
            return false;
        case pugi::node_comment:
            indent(depth);
            out_ += "<!--";
            if (!append<Place::Raw>(out_, node.value()))
                unwritable("a comment");
            out_ += "-->\n";
            return false;
        case pugi::node_pi:
            indent(depth);
            out_ += "<?";
            name(node.name());
            if (*node.value()) {
                out_ += ' ';
                if (!append<Place::Raw>(out_, node.value()))
                    unwritable(std::string("the processing instruction \"") + node.name() + "\"");
            }
            out_ += "?>\n";
            return false;
        case pugi::node_doctype:
            indent(depth);
            out_ += "<!DOCTYPE ";
            if (!append<Place::Raw>(out_, node.value()))
                unwritable("the document type");
            out_ += ">\n";
            return false;
        default:
            // The declaration is written anew.
            return false;
        }
    }

    void endTag(pugi::xml_node element, std::size_t depth) {
        indent(depth);
        out_ += "</";
        name(element.name());
        out_ += ">\n";
    }

private:
    bool element(pugi::xml_node element, std::size_t depth) {
        indent(depth);
        out_ += '<';
        name(element.name());
        for (pugi::xml_attribute attribute : element.attributes()) {
            out_ += ' ';
            name(attribute.name());
            out_ += "=\"";
            if (!append<Place::Attribute>(out_, attribute.value()))
                unwritable(std::string("the value of attribute \"") + attribute.name() + "\" of element \"" +
                           element.name() + "\"");
            out_ += '"';
        }
        pugi::xml_node first = element.first_child();
        if (!first) {
            out_ += "/>\n";
            return false;
        }
        if (!first.next_sibling() && isText(first)) {
            out_ += '>';
            if (!append<Place::Text>(out_, first.value()))
                unwritable(std::string("the text of element \"") + element.name() + "\"");
            endTag(element, 0);
            return false;
        }
        out_ += ">\n";
        return true;
    }

    void name(const char* name) {
        if (!append<Place::Raw>(out_, name))
            unwritable("an element or attribute name");
    }

    void indent(std::size_t depth) { out_.append(depth, '\t'); }

    std::string& out_;
};

// Appends text to out without the lines that hold only blanks and tabs after a line break, ending lines
// with CR LF, in linear time. text is a piece of the written form that starts where the form starts or at
// a line break, and that ends where the form ends or just before a line break that begins the next piece.
void appendWithoutBlankLines(std::string_view text, std::string& out) {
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
std::size_t completeLinesEnd(const std::string& form) {
    std::size_t end = form.size();
    while (end > 0 && (form[end - 1] == ' ' || form[end - 1] == '\t' || form[end - 1] == '\n'))
        --end;
    std::size_t firstBreak = form.find('\n', end);
    return firstBreak == std::string::npos ? 0 : firstBreak;
}

} // namespace

void formatConfigDocument(const ConfigDocument& dom, const std::function<void(std::string_view)>& sink,
                          std::size_t pieceSize) {
    std::string form;
    form.reserve(std::min(pieceSize, dom.sourceSize() + dom.sourceSize() / 8) + 256);
    std::string piece;
    // Hands the complete lines of the form on; the rest stays for the next piece.
    auto pass = [&](bool last) {
        std::size_t end = last ? form.size() : completeLinesEnd(form);
        if (end == 0)
            return;
        piece.clear();
        appendWithoutBlankLines(std::string_view(form.data(), end), piece);
        form.erase(0, end);
        if (last && (piece.empty() || piece.back() != '\n'))
            piece += "\r\n";
        sink(piece);
    };

    form += "<?xml version=\"1.0\" ?>\n";
    Writer writer(form);
    const pugi::xml_node document = dom.xml();
    std::size_t depth = 0;
    for (pugi::xml_node node = document.first_child(); node;) {
        if (form.size() >= pieceSize)
            pass(false);
        if (writer.node(node, depth)) {
            node = node.first_child();
            ++depth;
            continue;
        }
        pugi::xml_node next = node.next_sibling();
        while (!next && node.parent() != document) {
            node = node.parent();
            writer.endTag(node, --depth);
            next = node.next_sibling();
        }
        node = next;
    }
    pass(true);
}

std::string formatConfigDocument(const ConfigDocument& dom) {
    std::string out;
    out.reserve(dom.sourceSize() + dom.sourceSize() / 8 + 256);
    formatConfigDocument(dom, [&out](std::string_view piece) { out += piece; });
    return out;
}

void writeConfigDocument(const FileSystem& files, const ConfigDocument& dom, const std::string& path) {
    try {
        // The form goes to the file in pieces, so that a large document is never held a second time; a
        // character the form cannot carry ends the replacement before it is committed.
        std::unique_ptr<FileReplacement> replacement = files.beginReplacement(path);
        formatConfigDocument(dom, [&replacement](std::string_view piece) { replacement->write(piece); });
        replacement->commit();
    } catch (const PlatformError& error) {
        throw OperationError(error.what());
    }
}

} // namespace hvdlk
