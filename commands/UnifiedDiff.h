#pragma once

// A unified diff of two texts, line by line (a shortest edit script, found in memory linear in the texts' size),
// for showing what a dry run would change in a file, and what a recorded run changed.

#include "journal/History.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::commands {

// "--- {name}" and "+++ {name}" headers, then hunks with `context` unchanged lines around each change. Lines
// end at LF (a CR before it is dropped from the shown line). Empty when the texts are equal.
std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& name,
                        std::size_t context = 3);

// What differs between two texts that no line of a unified diff shows, in words: "line ends", "final newline",
// "byte-order mark", and "encoding" for bytes that differ otherwise (a wide encoding, say). Empty when the texts
// are equal or differ in a line (a byte-order mark, which no line shows, aside).
std::vector<std::string> differencesBesideLines(const std::string& before, const std::string& after);

// What a recorded run changed in a file, from the kept copies of the records' folder `folder`, every bridge password
// masked as in a dry run. Nothing when a copy is no longer kept, or is not the copy its name says (keptBytes).
// Throws PlatformError when a copy cannot be read.
std::optional<std::string> recordedDiff(RecordStore& records, const std::string& folder,
                                        const journal::FileRecord& file);

} // namespace hvdlk::commands
