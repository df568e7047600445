// The configuration documents: whatever the reader accepts can be written; a written file reads back to the same
// document and writes again to the same bytes; the bridge edit writes the same bytes whether it keeps every white-space
// text or only those the written form needs, and a second edit changes nothing.

#include "bridge/ConfigDocument.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace hvdlk;
using hvdlk::fuzz::require;

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

// The text as it reads back once written: lines that hold only blanks and tabs after a line break are
// dropped, as every written line is.
std::string withoutBlankLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '\n')
            continue;
        std::size_t lastBreak = i;
        for (std::size_t j = i + 1; j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n'); ++j)
            if (text[j] == '\n')
                lastBreak = j;
        i = lastBreak;
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The document with what writing may change taken out: white space around texts and blank texts, which
// the written form moves onto lines of their own, and blank lines inside texts and comments.
void describe(XmlNode node, std::string& out) {
    switch (node.type()) {
    case XmlNode::Type::Element:
        out += "<" + std::string(node.name());
        for (std::size_t i = 0; i < node.attributeCount(); ++i)
            out += " " + std::string(node.attributeName(i)) + "=[" + std::string(node.attributeValue(i)) + "]";
        out += ">";
        for (XmlNode child = node.firstChild(); child; child = child.nextSibling())
            describe(child, out);
        out += "</>";
        break;
    case XmlNode::Type::Text:
        if (!isBlank(node.value()))
            out += "T[" + trimmed(withoutBlankLines(node.value())) + "]";
        break;
    case XmlNode::Type::Comment:
        out += "C[" + withoutBlankLines(node.value()) + "]";
        break;
    case XmlNode::Type::ProcessingInstruction:
        out += "P[" + std::string(node.name()) + "|" + withoutBlankLines(node.value()) + "]";
        break;
    case XmlNode::Type::DocumentType:
        out += "D[" + withoutBlankLines(node.value()) + "]";
        break;
    case XmlNode::Type::Document:
        for (XmlNode child = node.firstChild(); child; child = child.nextSibling())
            describe(child, out);
        break;
    }
}

std::string describe(const XmlDocument& dom) {
    std::string out;
    describe(dom.node(), out);
    return out;
}

// Whether the input has text before its first tag or after its last one, which no document has (checked for
// UTF-8 input only).
bool hasTextOutsideTags(const std::string& input) {
    if (input.find('\0') != std::string::npos || input.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return false;
    const std::size_t first = input.find('<');
    const std::size_t last = input.rfind('>');
    if (first == std::string::npos || last == std::string::npos)
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return !std::all_of(input.begin(), input.begin() + first, blank) ||
           !std::all_of(input.begin() + last + 1, input.end(), blank);
}

// A document holds one element, among comments, processing instructions and its document type.
bool hasOneRootAlone(const XmlDocument& dom) {
    int elements = 0;
    for (XmlNode child = dom.node().firstChild(); child; child = child.nextSibling()) {
        if (child.type() == XmlNode::Type::Element)
            ++elements;
        else if (child.type() != XmlNode::Type::Comment && child.type() != XmlNode::Type::ProcessingInstruction &&
                 child.type() != XmlNode::Type::DocumentType)
            return false;
    }
    return elements == 1;
}

// The bytes an edit writes, or its failure text.
struct Outcome {
    bool written = false;
    std::string text;
    bool operator==(const Outcome& other) const { return written == other.written && text == other.text; }
};

const char* const USER = "bridge";
const char* const PASSWORD = "p&ss<>\"'\t\n\xC3\xA9";
const char* const HOST = "10.0.0.5";
const char* const PORT = "443";

Outcome editWithWholeTree(const std::string& input) {
    try {
        XmlDocument dom = parseXmlDocument(input);
        applyBridgeSettings(dom, USER, PASSWORD, HOST, PORT);
        return {true, formatXmlDocument(dom)};
    } catch (const OperationError& error) {
        return {false, error.what()};
    }
}

Outcome editFile(fuzz::MemoryFiles& files, const std::string& path) {
    const int before = files.replacements;
    try {
        addBridgeSettingsToFile(files, path, USER, PASSWORD, HOST, PORT);
        require(files.replacements == before + 1, "a successful edit writes the file once");
        return {true, files.files[path]};
    } catch (const OperationError& error) {
        require(files.replacements == before, "a failed edit leaves the file alone");
        return {false, error.what()};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::optional<XmlDocument> dom;
    try {
        dom = parseXmlDocument(input);
    } catch (const OperationError&) {
    }
    if (dom) {
        require(hasOneRootAlone(*dom), "a document that was read has one root element and no text beside it");
        require(!hasTextOutsideTags(input), "text outside the root element makes reading fail");
        std::string written;
        try {
            written = formatXmlDocument(*dom);
        } catch (const OperationError&) {
            require(false, "a document that was read can be written");
        }
        std::string joined;
        formatXmlDocument(
            *dom, [&joined](std::string_view piece) { joined += piece; }, 1 + size % 61);
        require(joined == written, "the form written in pieces is the form written whole");
        std::optional<XmlDocument> back;
        try {
            back = parseXmlDocument(written);
        } catch (const OperationError&) {
            require(false, "a written document can be read");
        }
        require(describe(*back) == describe(*dom), "a written document reads back to the same document");
        require(formatXmlDocument(*back) == written, "writing a written document again gives the same bytes");

        // The cleanup edits, on the whole tree: whatever they leave can be written and read back.
        try {
            removeBridgeSettings(*dom);
            removeBridgeLoggers(*dom);
            parseXmlDocument(formatXmlDocument(*dom));
        } catch (const OperationError&) {
        }
    }

    const std::string path = "C:\\Program Files\\Morvane\\VmsDaemonConfig.cfg";
    fuzz::MemoryFiles files;
    files.files[path] = input;
    const Outcome edited = editFile(files, path);
    require(edited == editWithWholeTree(input), "the bridge edit writes what the whole tree would");
    // Made again, the edit writes the same bytes, or fails and writes nothing: an edit that moves the first Hv
    // below the first CmnServ (a nested one then comes first) makes the next one fail. With a second Hv there,
    // the next edit takes that one away instead, as it must.
    if (edited.written &&
        findElements(findFirstElement(parseXmlDocument(edited.text).root(), "CmnServ"), "Hv").size() == 1) {
        const Outcome again = editFile(files, path);
        require(!again.written || again == edited, "the bridge edit made twice writes the same bytes");
    }
    return 0;
}
