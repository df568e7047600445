#pragma once

// Hiding values in a document's own bytes, found by the parser however they are written: what a dry run shows of
// a file that holds passwords.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hvdlk {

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
