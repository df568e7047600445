// Reading the total size of a drive from what fsutil prints: either a whole number in plain decimal digits
// without leading zeros, taken from the second line, or an OperationError.

#include "common/OperationError.h"
#include "fuzz/FuzzSupport.h"
#include "storage/adjustStorageTargetSize.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using hvdlk::fuzz::require;
    const std::string output(reinterpret_cast<const char*>(data), size);
    hvdlk::fuzz::FixedPrograms programs(output);
    std::string total;
    try {
        total = hvdlk::storage::getDriveSizeInBytes(programs, "E:");
    } catch (const hvdlk::OperationError&) {
        return 0;
    }
    require(!total.empty(), "a size has digits");
    require(std::all_of(total.begin(), total.end(), [](char c) { return c >= '0' && c <= '9'; }),
            "a size is decimal digits only");
    require(total == "0" || total[0] != '0', "a size has no leading zeros");
    // Its digits stand, in order, on the second line.
    const std::size_t first = output.find('\n');
    require(first != std::string::npos, "a size comes from the second line");
    const std::string second = output.substr(first + 1, output.find('\n', first + 1) - first - 1);
    std::string digits;
    for (char c : second)
        if (c >= '0' && c <= '9')
            digits += c;
    require(digits.find(total) != std::string::npos || total == "0", "a size's digits are on the second line");
    return 0;
}
