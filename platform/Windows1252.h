#pragma once

// The windows-1252 code page (the ANSI code page of English and Western European Windows) beyond ISO-8859-1:
// its bytes 0x80 to 0x9F as code points; every other byte is the code point of its own value. 0 marks the five
// bytes the code page leaves undefined. The Linux stand-in's code page and the XML reader both read it here.

namespace hvdlk {

inline constexpr char32_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace hvdlk
