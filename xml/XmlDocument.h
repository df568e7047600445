#pragma once

// An XML document as the configuration files need it, kept as a compact tree (elements with their attributes
// in file order, texts including the white space between elements, comments, processing instructions and the
// document type) and changed by a few edits. XmlReader.h fills it with a conforming parser; XmlWriter.h writes
// it back in one fixed form, so that writing a document the tool has written before gives the same bytes.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hvdlk {

class XmlDocument;

// A handle on one node of a document, valid as long as the document. Texts it hands out point into the
// document and are valid until the document is next changed.
class XmlNode {
public:
    enum class Type : std::uint8_t { Document, Element, Text, Comment, ProcessingInstruction, DocumentType };

    XmlNode() = default;
    explicit operator bool() const { return document_ != nullptr; }
    bool operator==(const XmlNode& other) const { return document_ == other.document_ && index_ == other.index_; }
    bool operator!=(const XmlNode& other) const { return !(*this == other); }

    Type type() const;
    // The element's name or the processing instruction's target; empty for other nodes.
    std::string_view name() const;
    // The text, the comment, the processing instruction's data, or the document type after "<!DOCTYPE ".
    std::string_view value() const;

    XmlNode parent() const;
    XmlNode firstChild() const;
    XmlNode lastChild() const;
    XmlNode nextSibling() const;
    // The first child element named name; null when there is none.
    XmlNode child(std::string_view name) const;

    std::size_t attributeCount() const;
    std::string_view attributeName(std::size_t i) const;
    std::string_view attributeValue(std::size_t i) const;
    // The value of the attribute named name; empty when there is none.
    std::string_view attribute(std::string_view name) const;

    // A new element, appended as the last child of this one.
    XmlNode appendElement(std::string_view name);
    // Appends an attribute to this element; the caller keeps names unique.
    void appendAttribute(std::string_view name, std::string_view value);
    // Takes child, a direct child of this node, out of the tree with everything below it.
    void removeChild(XmlNode child);

private:
    friend class XmlDocument;
    XmlNode(XmlDocument* document, std::uint32_t index) : document_(document), index_(index) {}

    XmlDocument* document_ = nullptr;
    std::uint32_t index_ = 0;
};

class XmlDocument {
public:
    XmlDocument();

    // The document node: the root element and the comments, processing instructions and document type around it.
    XmlNode node() const { return {self(), 0}; }
    // The root element; null for a document without one.
    XmlNode root() const;
    // Size of the text the document was read from, so that writing can reserve about as much.
    std::size_t sourceSize() const { return sourceSize_; }

    // What the tree holds and the bytes it takes for it (as used, not as reserved): for measuring.
    struct Footprint {
        std::size_t nodes = 0;
        std::size_t nodeBytes = 0;
        std::size_t attributes = 0;
        std::size_t attributeBytes = 0;
        std::size_t textBytes = 0; // values of texts, comments and attributes
        std::size_t nameBytes = 0; // each name once
    };
    Footprint footprint() const;

private:
    friend class XmlNode;
    friend class XmlReader;

    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;
    struct Node {
        XmlNode::Type type = XmlNode::Type::Document;
        std::uint32_t name = NONE;
        std::uint32_t parent = NONE;
        std::uint32_t firstChild = NONE;
        std::uint32_t lastChild = NONE;
        std::uint32_t nextSibling = NONE;
        Span value;
        std::uint32_t firstAttribute = 0;
        std::uint32_t attributeCount = 0;
    };
    struct Attribute {
        std::uint32_t name;
        Span value;
    };

    XmlDocument* self() const { return const_cast<XmlDocument*>(this); }
    std::uint32_t nameId(std::string_view name);
    Span store(std::string_view text);
    std::string_view text(Span span) const { return {text_.data() + span.offset, span.length}; }
    std::uint32_t addNode(XmlNode::Type type, std::uint32_t parent);

    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
    // Values of texts, comments and attributes, one after the other.
    std::string text_;
    // Names of elements, attributes and processing instruction targets, each kept once.
    std::deque<std::string> names_;
    std::unordered_map<std::string_view, std::uint32_t> nameIds_;
    std::size_t sourceSize_ = 0;
};

// The accessors are read once per node when a large document is written, so they are inline.
inline XmlNode::Type XmlNode::type() const {
    return document_->nodes_[index_].type;
}

inline std::string_view XmlNode::name() const {
    const auto id = document_->nodes_[index_].name;
    return id == XmlDocument::NONE ? std::string_view() : std::string_view(document_->names_[id]);
}

inline std::string_view XmlNode::value() const {
    return document_->text(document_->nodes_[index_].value);
}

inline XmlNode XmlNode::parent() const {
    const auto i = document_->nodes_[index_].parent;
    return i == XmlDocument::NONE ? XmlNode() : XmlNode(document_, i);
}

inline XmlNode XmlNode::firstChild() const {
    const auto i = document_->nodes_[index_].firstChild;
    return i == XmlDocument::NONE ? XmlNode() : XmlNode(document_, i);
}

inline XmlNode XmlNode::lastChild() const {
    const auto i = document_->nodes_[index_].lastChild;
    return i == XmlDocument::NONE ? XmlNode() : XmlNode(document_, i);
}

inline XmlNode XmlNode::nextSibling() const {
    const auto i = document_->nodes_[index_].nextSibling;
    return i == XmlDocument::NONE ? XmlNode() : XmlNode(document_, i);
}

inline std::size_t XmlNode::attributeCount() const {
    return document_->nodes_[index_].attributeCount;
}

inline std::string_view XmlNode::attributeName(std::size_t i) const {
    return document_->names_[document_->attributes_[document_->nodes_[index_].firstAttribute + i].name];
}

inline std::string_view XmlNode::attributeValue(std::size_t i) const {
    return document_->text(document_->attributes_[document_->nodes_[index_].firstAttribute + i].value);
}

// The first element named tag among the descendants of scope in document order, scope itself left out;
// null when there is none. Names compare exactly, case and any prefix included.
XmlNode findFirstElement(XmlNode scope, std::string_view tag);
// Every such element, in document order.
std::vector<XmlNode> findElements(XmlNode scope, std::string_view tag);

} // namespace hvdlk
