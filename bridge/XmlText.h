#pragma once

// Character-level helpers of the configuration documents: turning a file's bytes into UTF-8 text in the
// encoding it declares, checking that the text holds only characters XML allows, and positions for
// failure texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace hvdlk::xmltext {

// True for the characters XML 1.0 allows in a document.
inline bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Just after the declaration ("<!DOCTYPE ...>" and the like) that starts at text[at], read the way the parser
// reads it: up to its ">", passing over quoted texts, comments, processing instructions, conditional sections
// ("<![...]]>", nested) and inner declarations. The end of the text when the declaration does not end.
std::size_t afterDeclaration(std::string_view text, std::size_t at);

// "line L, column C" of a byte offset into UTF-8 text: lines count from 1, the column counts the
// characters before the offset on its line. LF, CR LF and CR each end a line.
std::string position(std::string_view text, std::size_t offset);

// The whole file as UTF-8 text without a byte order mark: UTF-8 (the default), UTF-16 (by its byte order
// mark or its first characters), ISO-8859-1, windows-1252 or US-ASCII as the declaration names it.
// Checks every character (see checkCharacters). Throws OperationError for an encoding it does not know,
// a declaration that contradicts the bytes, or a byte sequence the encoding does not define.
std::string toUtf8(std::string bytes);

// Throws OperationError, with the position, at the first character XML does not allow (control
// characters, U+FFFE, U+FFFF, malformed UTF-8) and at the first character reference to one, outside
// comments, CDATA sections and processing instructions; and at a "<" in an attribute value. The parser
// would otherwise keep such a reference as a character that cuts the text short (&#0;) or that no writer
// can put back, and let the "<" pass.
void checkCharacters(std::string_view utf8);

} // namespace hvdlk::xmltext
