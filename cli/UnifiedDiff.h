#pragma once

// A unified diff of two texts, line by line (a shortest edit script, found in memory linear in the texts' size),
// for showing what a dry run would change in a file.

#include <string>

namespace hvdlk::cli {

// "--- {name}" and "+++ {name}" headers, then hunks with `context` unchanged lines around each change. Lines
// end at LF (a CR before it is dropped from the shown line). Empty when the texts are equal.
std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                        std::size_t context = 3);

} // namespace hvdlk::cli
