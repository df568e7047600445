/*
 * Turns a file's raw bytes into checked UTF-8 text and gives failures a line and column. toUtf8
 * judges the encoding by the first bytes, then by the name in the XML declaration, converts where
 * needed and passes the result through checkCharacters before returning it. That check is a
 * scanner that remembers which kind of markup it is in, looks only at bytes notable there, and
 * calls on afterDeclaration for "<!...>" and on checkReference for "&#...". Failures leave through
 * fail, whose offset must fit the UTF-8 text handed over with it.
 */
#include "bridge/XmlText.h"

#include "common/OperationError.h"
#include "common/Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace hvdlk::xmltext {

namespace {

// The offset counts bytes of text, which must be UTF-8 for the column to come out right. The
// converters therefore pass what they have converted so far and its size, not their place in the
// source bytes.
[[noreturn]] void fail(const std::string& what, std::string_view text, std::size_t offset) {
    throw OperationError(what + ": " + position(text, offset));
}

// A prefix longer than what is left simply compares unequal, but pos may be at most text.size():
// compare throws std::out_of_range beyond that.
bool startsWith(std::string_view text, std::size_t pos, std::string_view prefix) {
    return text.compare(pos, prefix.size(), prefix) == 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding name of the declaration at the start of text, lower-cased, and where it stands; empty
// when there is no declaration or it names none.
std::string declaredEncoding(std::string_view text, std::size_t& at) {
    // The blank after "<?xml" keeps other instructions such as "<?xml-stylesheet" from passing for
    // the declaration. The size test comes first so that text[5] exists.
    if (!startsWith(text, 0, "<?xml") || text.size() < 6 || !isBlank(text[5]))
        return {};
    // Without a "?>" this is npos, and substr then takes the whole text as the declaration.
    std::size_t end = text.find("?>", 5);
    std::string_view declaration = text.substr(0, end);
    for (std::size_t key = declaration.find("encoding"); key != std::string_view::npos;
         key = declaration.find("encoding", key + 1)) {
        // The name must follow a blank, so a longer word that ends in "encoding" does not count.
        // key - 1 cannot underflow, as the text starts with "<?xml".
        if (!isBlank(declaration[key - 1]))
            continue;
        // Past the 8 letters of "encoding". In <?xml version="1.0" encoding="UTF-8"?> key is 20,
        // so the "=" is found at 28, the quote at 29 and the closing quote at 35, which makes at
        // 30 and the name 5 characters long.
        std::size_t i = key + 8;
        while (i < declaration.size() && isBlank(declaration[i]))
            ++i;
        if (i >= declaration.size() || declaration[i] != '=')
            continue;
        ++i;
        while (i < declaration.size() && isBlank(declaration[i]))
            ++i;
        // A value without quotes counts as no encoding named, which toUtf8 treats as UTF-8.
        if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
            return {};
        std::size_t close = declaration.find(declaration[i], i + 1);
        if (close == std::string_view::npos)
            return {};
        at = i + 1;
        std::string name(declaration.substr(i + 1, close - i - 1));
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    return {};
}

// Compares exactly, so name must already be in lower case, as declaredEncoding returns it.
bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

bool isUtf8Name(const std::string& name) {
    return isOneOf(name, {"utf-8", "utf8"});
}
bool isUtf16Name(const std::string& name) {
    return isOneOf(name, {"utf-16", "utf16", "utf-16le", "utf-16be"});
}
bool isLatin1Name(const std::string& name) {
    return isOneOf(name, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819"});
}
bool isWindows1252Name(const std::string& name) {
    return isOneOf(name, {"windows-1252", "cp1252", "x-cp1252"});
}
bool isAsciiName(const std::string& name) {
    return isOneOf(name, {"us-ascii", "ascii"});
}

// windows-1252 differs from ISO-8859-1 only in 0x80..0x9F; 0 marks the five bytes it leaves undefined.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An ISO-8859-1 byte is its own code point; for windows-1252 the table replaces those from 0x80 to
// 0x9F. Byte 0x80 reads entry 0 and becomes U+20AC, three bytes in UTF-8, while 0x81 reads entry
// 1, which is 0, and fails as "byte 0x81".
std::string fromSingleByte(const std::string& bytes, bool windows1252) {
    std::string out;
    // Each byte from 0x80 up grows to two or three, so an eighth is added as room; the string
    // still grows by itself when that is too little.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char byte : bytes) {
        // Where char is signed, a byte such as 0xE9 would otherwise turn into a huge code point.
        auto b = static_cast<unsigned char>(byte);
        char32_t c = b;
        if (windows1252 && b >= 0x80 && b <= 0x9F) {
            c = WINDOWS_1252_HIGH[b - 0x80];
            if (c == 0) {
                static const char hex[] = "0123456789ABCDEF";
                fail(std::string("byte 0x") + hex[b >> 4] + hex[b & 15] + " is not defined in windows-1252", out,
                     out.size());
            }
        }
        utf8::append(out, c);
    }
    return out;
}

std::string fromUtf16(std::string_view bytes, bool littleEndian) {
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    // Reads the two bytes at i and i + 1, so the caller must make sure that both exist.
    auto unit = [&](std::size_t i) {
        auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
        auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::size_t i = 0;
    // Stops before a single left-over byte, which the test after the loop then reports.
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // The pair is joined only if both bytes of the second unit are there. 0xD83D 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i moves on by two more for the unit used
        // up.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is at least 0x10000 by now, so what falls in this range is a high half
        // without its low one, or a low half on its own.
        if (c >= 0xD800 && c <= 0xDFFF)
            fail("not well-formed (unpaired UTF-16 surrogate)", out, out.size());
        utf8::append(out, c);
    }
    if (i < bytes.size())
        fail("not well-formed (UTF-16 text cut inside a character)", out, out.size());
    return out;
}

// text[at] must be "&" and text[at + 1] "#". Works out the number, 4 * 16 + 1 = 65 for "&#x41;",
// and fails if it is no XML character. The caller's position is not moved.
void checkReference(std::string_view text, std::size_t at) {
    std::size_t i = at + 2;
    bool hex = i < text.size() && text[i] == 'x';
    if (hex)
        ++i;
    std::size_t digits = 0;
    char32_t value = 0;
    for (; i < text.size(); ++i, ++digits) {
        char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        // Once the value is past 0x10FFFF further digits are counted but not added, so a long
        // number cannot wrap round to an allowed one. The largest result, 0x10FFFF * 16 + 15,
        // still fits 32 bits.
        if (value <= 0x10FFFF)
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    // Anything that is not a whole reference the parser keeps as plain text.
    if (digits == 0 || i >= text.size() || text[i] != ';')
        return;
    if (!isXmlChar(value))
        fail("reference to invalid character number", text, at);
}

} // namespace

std::size_t afterDeclaration(std::string_view text, std::size_t at) {
    // The place just after the next end mark, or the end of the text when there is none, so an
    // unclosed part ends the whole walk.
    auto after = [&](std::size_t from, std::string_view end) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    std::size_t i = at + 2;
    while (i < text.size()) {
        const char c = text[i];
        // Only a ">" outside the parts passed over below gets here, so one within quotes or a
        // comment does not end the declaration.
        if (c == '>')
            return i + 1;
        if (c == '"' || c == '\'') {
            // Looks for the same kind of quote that opened the text, so the other kind may stand
            // within it.
            i = after(i + 1, std::string_view(&text[i], 1));
        } else if (startsWith(text, i, "<!--")) {
            // The search starts after the opening's own dashes, so "<!-->" is not taken for a
            // complete comment. This test and the one for "<![" must come before the one for "<!",
            // which both also begin with.
            i = after(i + 4, "-->");
        } else if (startsWith(text, i, "<?")) {
            i = after(i + 2, "?>");
        } else if (startsWith(text, i, "<![")) {
            // Within a section only further openings and "]]>" count; quotes and comments have no
            // meaning there. For "<![a[<![b[ ]]> ]]>" nesting runs 1, 2, 1, 0.
            std::size_t nesting = 1;
            for (i += 3; i < text.size() && nesting > 0;) {
                if (startsWith(text, i, "<![")) {
                    ++nesting;
                    i += 3;
                } else if (startsWith(text, i, "]]>")) {
                    --nesting;
                    i += 3;
                } else {
                    ++i;
                }
            }
        } else if (startsWith(text, i, "<!")) {
            // The inner declaration takes its own ">". In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the
            // first ">" ends the ELEMENT and the second the DOCTYPE.
            i = afterDeclaration(text, i);
        } else {
            ++i;
        }
    }
    return text.size();
}

std::string position(std::string_view text, std::size_t offset) {
    if (offset > text.size())
        offset = text.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    std::size_t column = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // adds one column.
    for (std::size_t i = lineStart; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string toUtf8(std::string bytes) {
    auto starts = [&](std::string_view prefix) { return startsWith(bytes, 0, prefix); };
    bool utf8Mark = starts("\xEF\xBB\xBF");
    // The length 4 is given because a plain literal would end at its first zero byte. These are
    // the characters "<?" in UTF-16 without a byte order mark.
    bool littleEndian = starts("\xFF\xFE") || starts(std::string_view("<\0?\0", 4));
    bool bigEndian = starts("\xFE\xFF") || starts(std::string_view("\0<\0?", 4));
    std::size_t at = 0;

    if (littleEndian || bigEndian) {
        // Only a mark is dropped; text recognised by its "<?" is converted from its first byte.
        bool mark = starts("\xFF\xFE") || starts("\xFE\xFF");
        std::string text = fromUtf16(std::string_view(bytes).substr(mark ? 2 : 0), littleEndian);
        std::string declared = declaredEncoding(text, at);
        if (!declared.empty() && !isUtf16Name(declared))
            fail("encoding specified in XML declaration is incorrect", text, at);
        checkCharacters(text);
        return text;
    }

    // Removed before the declaration is read, which must stand at offset 0, and so that positions
    // do not count the mark.
    if (utf8Mark)
        bytes.erase(0, 3);
    std::string declared = declaredEncoding(bytes, at);
    if (declared.empty() || isUtf8Name(declared)) {
        checkCharacters(bytes);
        return bytes;
    }
    // A UTF-8 mark rules out another encoding, and a declaration that could be read byte by byte
    // is not in UTF-16.
    if (utf8Mark || isUtf16Name(declared))
        fail("encoding specified in XML declaration is incorrect", bytes, at);
    std::string text;
    if (isLatin1Name(declared) || isWindows1252Name(declared)) {
        text = fromSingleByte(bytes, isWindows1252Name(declared));
    } else if (isAsciiName(declared)) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) >= 0x80)
                fail("not well-formed (byte outside US-ASCII)", bytes, i);
        // US-ASCII is already valid UTF-8, so the bytes are taken over unchanged.
        text = std::move(bytes);
    } else {
        fail("unknown encoding \"" + declared + "\"", bytes, at);
    }
    // Conversion alone does not refuse control characters: byte 0x01 passes through fromSingleByte
    // and fails only here.
    checkCharacters(text);
    return text;
}

namespace {

// Where checkCharacters stands: between tags (Markup), inside a comment, CDATA section or processing
// instruction, inside an element's tag, or inside a quoted attribute value. Values are followed so that what
// they hold ("<?", "<!--") cannot pass for markup.
enum class Inside { Markup, Comment, Cdata, Instruction, Tag, Value };
// Must match the number of values of Inside, which index the rows of NOTABLE.
constexpr std::size_t PLACES = 6;

// For each place, the bytes checkCharacters must look at: the ones XML may not allow (control characters,
// the start of every multi-byte character) and the ones that may end or start a place. Every other byte
// is passed over in a tight loop, which is what keeps large files quick.
constexpr std::array<bool, 256> notableBytes(Inside inside) {
    std::array<bool, 256> notable{};
    for (int c = 0; c < 256; ++c)
        notable[c] = c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
    switch (inside) {
    case Inside::Markup:
        notable['<'] = notable['&'] = true;
        break;
    case Inside::Comment:
        notable['-'] = true;
        break;
    case Inside::Cdata:
        notable[']'] = true;
        break;
    case Inside::Instruction:
        notable['?'] = true;
        break;
    case Inside::Tag:
        notable['"'] = notable['\''] = notable['>'] = true;
        break;
    // Both quotes are listed, as the table cannot know which one opened the value; checkCharacters
    // compares with the one it remembered.
    case Inside::Value:
        notable['"'] = notable['\''] = notable['<'] = notable['&'] = true;
        break;
    }
    return notable;
}

// The rows must stand in the order of Inside, since its numeric value picks the row.
constexpr std::array<std::array<bool, 256>, PLACES> NOTABLE = {
    notableBytes(Inside::Markup),      notableBytes(Inside::Comment), notableBytes(Inside::Cdata),
    notableBytes(Inside::Instruction), notableBytes(Inside::Tag),     notableBytes(Inside::Value)};

// Checks one character at text[i] that notableBytes marks for every place; its length, or 0 when it is an
// ASCII character XML allows.
std::size_t checkCharacter(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
        char32_t decoded = 0;
        std::size_t length = utf8::decode(text, i, decoded);
        if (length == 0)
            fail("not well-formed (invalid UTF-8)", text, i);
        if (!isXmlChar(decoded))
            fail("not well-formed (invalid character)", text, i);
        return length;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        fail("not well-formed (invalid character)", text, i);
    return 0;
}

} // namespace

void checkCharacters(std::string_view text) {
    Inside inside = Inside::Markup;
    char quote = 0; // that closes the value being read
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        const auto& notable = NOTABLE[static_cast<std::size_t>(inside)];
        while (i < size && !notable[static_cast<unsigned char>(text[i])])
            ++i;
        if (i == size)
            break;
        // A multi-byte character is stepped over whole. Zero means an allowed ASCII character,
        // which is left to the switch for its meaning as markup.
        if (std::size_t length = checkCharacter(text, i)) {
            i += length;
            continue;
        }
        const char c = text[i];
        switch (inside) {
        case Inside::Markup:
            if (c == '<') {
                // Comments and CDATA sections are tested before the general "<!". Each opening is
                // skipped whole, so its own characters cannot take part in the closing mark.
                if (startsWith(text, i, "<!--")) {
                    inside = Inside::Comment;
                    i += 4;
                    continue;
                }
                if (startsWith(text, i, "<![CDATA[")) {
                    inside = Inside::Cdata;
                    i += 9;
                    continue;
                }
                if (startsWith(text, i, "<?")) {
                    inside = Inside::Instruction;
                    i += 2;
                    continue;
                }
                if (startsWith(text, i, "<!")) {
                    // A declaration is kept as it stands, references and all: only its characters count.
                    const std::size_t end = afterDeclaration(text, i);
                    // checkCharacter gives 0 for ASCII, and the 1 keeps the loop moving.
                    while (i < end)
                        i += std::max<std::size_t>(checkCharacter(text, i), 1);
                    continue;
                }
                // Start and end tags alike; the "<" itself is passed by the ++i at the bottom.
                inside = Inside::Tag;
            } else if (c == '&' && i + 1 < size && text[i + 1] == '#') {
                checkReference(text, i);
            }
            break;
        case Inside::Tag:
            if (c == '>') {
                inside = Inside::Markup;
            } else {
                inside = Inside::Value;
                quote = c;
            }
            break;
        case Inside::Value:
            // The other kind of quote is plain text here: in a="it's" the apostrophe changes
            // nothing.
            if (c == quote)
                inside = Inside::Tag;
            else if (c == '<')
                fail("not well-formed (invalid token)", text, i);
            else if (c == '&' && i + 1 < size && text[i + 1] == '#')
                checkReference(text, i);
            break;
        case Inside::Comment:
            if (c == '-' && startsWith(text, i, "-->")) {
                inside = Inside::Markup;
                i += 3;
                continue;
            }
            break;
        case Inside::Cdata:
            if (c == ']' && startsWith(text, i, "]]>")) {
                inside = Inside::Markup;
                i += 3;
                continue;
            }
            break;
        case Inside::Instruction:
            if (c == '?' && startsWith(text, i, "?>")) {
                inside = Inside::Markup;
                i += 2;
                continue;
            }
            break;
        }
        // Steps over the notable character just dealt with, including a lone "-", "]" or "?" that
        // closed nothing.
        ++i;
    }
}

} // namespace hvdlk::xmltext
