#pragma once

// A daemon configuration shaped like the ones on a large site, for the document benchmarks: the XML
// declaration, comments, two-space indentation, CR LF line ends, and many CmnServ and CmnSys sections of
// ConfigItem elements, with some escaped and non-ASCII values.

#include <cstddef>
#include <string>

namespace hvdlk::bench {

// About `size` bytes (a little more: the last section is completed); the same text on every call.
std::string makeDaemonConfig(std::size_t size);

} // namespace hvdlk::bench
