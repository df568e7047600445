/*
 * Keeps a document in flat vectors and links its nodes by 32-bit indexes instead of pointers, with
 * index 0 for the document node. Names are interned to ids, while values are spans into one
 * growing text buffer. The edits on a node handle work directly on the document's vectors through
 * these helpers. Removal only unlinks, so indexes held elsewhere keep their meaning. The searches
 * walk the links in document order without recursion.
 */
#include "xml/XmlDocument.h"

#include "common/OperationError.h"

namespace hvdlk {

// ---- The tree ----

XmlDocument::XmlDocument() {
    nodes_.emplace_back();
}

XmlDocument::Footprint XmlDocument::footprint() const {
    Footprint footprint;
    footprint.nodes = nodes_.size();
    footprint.nodeBytes = nodes_.size() * sizeof(Node);
    footprint.attributes = attributes_.size();
    footprint.attributeBytes = attributes_.size() * sizeof(Attribute);
    footprint.textBytes = text_.size();
    for (const std::string& name : names_)
        footprint.nameBytes += name.size();
    return footprint;
}

XmlNode XmlDocument::root() const {
    // Comments or a document type may stand before the root element, so the first child is not
    // enough.
    for (XmlNode child = node().firstChild(); child; child = child.nextSibling())
        if (child.type() == XmlNode::Type::Element)
            return child;
    return {};
}

std::uint32_t XmlDocument::nameId(std::string_view name) {
    auto found = nameIds_.find(name);
    if (found != nameIds_.end())
        return found->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    // The key views the string kept in names_, not the caller's text; a deque leaves its elements
    // in place as it grows at the end, so the keys stay valid.
    nameIds_.emplace(names_.back(), id);
    return id;
}

XmlDocument::Span XmlDocument::store(std::string_view text) {
    if (text_.size() + text.size() >= NONE)
        throw OperationError("the document is too large");
    // The offset is the buffer's size before the append, so the span must be made first.
    Span span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
    text_.append(text);
    return span;
}

std::uint32_t XmlDocument::addNode(XmlNode::Type type, std::uint32_t parent) {
    // NONE marks a missing link and so can't be a node's index; the highest index given out is
    // 0xFFFFFFFE.
    if (nodes_.size() >= NONE)
        throw OperationError("the document is too large");
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    Node node;
    node.type = type;
    node.parent = parent;
    nodes_.push_back(node);
    // Taken only after the push_back, which may move all nodes and leave an earlier reference
    // dangling.
    Node& up = nodes_[parent];
    if (up.lastChild == NONE)
        up.firstChild = index;
    else
        nodes_[up.lastChild].nextSibling = index;
    up.lastChild = index;
    return index;
}

XmlNode XmlNode::child(std::string_view name) const {
    for (XmlNode node = firstChild(); node; node = node.nextSibling())
        if (node.type() == Type::Element && node.name() == name)
            return node;
    return {};
}

std::string_view XmlNode::attribute(std::string_view name) const {
    for (std::size_t i = 0, count = attributeCount(); i < count; ++i)
        if (attributeName(i) == name)
            return attributeValue(i);
    return {};
}

XmlNode XmlNode::appendElement(std::string_view name) {
    const std::uint32_t id = document_->nameId(name);
    const std::uint32_t index = document_->addNode(Type::Element, index_);
    document_->nodes_[index].name = id;
    // An empty run at the very end, so attributes appended right away need no move.
    document_->nodes_[index].firstAttribute = static_cast<std::uint32_t>(document_->attributes_.size());
    return {document_, index};
}

void XmlNode::appendAttribute(std::string_view name, std::string_view value) {
    auto& attributes = document_->attributes_;
    XmlDocument::Node& node = document_->nodes_[index_];
    // An element's attributes stand together; unless they are the last ones, they move to the end first.
    if (node.firstAttribute + node.attributeCount != attributes.size()) {
        // With attributes at 3 and 4 and six stored, the copies go to 6 and 7 and the new one to
        // 8; the old entries stay behind, unused.
        const auto first = static_cast<std::uint32_t>(attributes.size());
        for (std::uint32_t i = 0; i < node.attributeCount; ++i)
            attributes.push_back(attributes[node.firstAttribute + i]);
        node.firstAttribute = first;
    }
    attributes.push_back({document_->nameId(name), document_->store(value)});
    ++node.attributeCount;
}

void XmlNode::removeChild(XmlNode child) {
    auto& nodes = document_->nodes_;
    XmlDocument::Node& parent = nodes[index_];
    std::uint32_t previous = XmlDocument::NONE;
    // Siblings link forward only, so the walk finds the predecessor; it throws before anything has
    // changed.
    for (std::uint32_t i = parent.firstChild; i != child.index_; i = nodes[i].nextSibling) {
        if (i == XmlDocument::NONE)
            throw OperationError("the node to remove is not a child of this one");
        previous = i;
    }
    const std::uint32_t next = nodes[child.index_].nextSibling;
    if (previous == XmlDocument::NONE)
        parent.firstChild = next;
    else
        nodes[previous].nextSibling = next;
    // Removing 7 from children 2, 5, 7 makes 5 the last; removing an only child leaves both ends
    // NONE.
    if (parent.lastChild == child.index_)
        parent.lastChild = previous;
    nodes[child.index_].parent = XmlDocument::NONE;
    nodes[child.index_].nextSibling = XmlDocument::NONE;
}

// ---- Finding elements ----

namespace {

// The node after node in document order among the descendants of scope, or null after the last.
XmlNode nextBelow(XmlNode node, XmlNode scope) {
    if (XmlNode child = node.firstChild())
        return child;
    // Climbs until an ancestor has a next sibling. Scope is tested before its own sibling is
    // looked at, or the walk would run on past its subtree.
    while (!node.nextSibling()) {
        node = node.parent();
        if (!node || node == scope)
            return {};
    }
    return node.nextSibling();
}

} // namespace

XmlNode findFirstElement(XmlNode scope, std::string_view tag) {
    for (XmlNode node = scope.firstChild(); node; node = nextBelow(node, scope))
        if (node.type() == XmlNode::Type::Element && node.name() == tag)
            return node;
    return {};
}

std::vector<XmlNode> findElements(XmlNode scope, std::string_view tag) {
    // Gathered in full before returning, so the caller can remove found nodes without disturbing
    // the walk.
    std::vector<XmlNode> found;
    for (XmlNode node = scope.firstChild(); node; node = nextBelow(node, scope))
        if (node.type() == XmlNode::Type::Element && node.name() == tag)
            found.push_back(node);
    return found;
}

} // namespace hvdlk
