// The peak memory of the dry run's diff, measured in a process of its own: reads the file before and after the
// edit, diffs them and prints the old file's size, the diff's size and how far the peak resident size rose above
// the resident size before the diff.
//
//     unified_diff_peak BEFORE AFTER

#include "bench/ProcStatus.h"
#include "commands/UnifiedDiff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

using hvdlk::bench::statusKib;

// The file's bytes read straight into a string of its size, so that reading leaves no higher peak behind than
// the texts themselves.
bool readWhole(const char* path, std::string& bytes) {
    struct stat st {};
    std::FILE* file = ::stat(path, &st) == 0 ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    return read;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unified_diff_peak BEFORE AFTER\n");
        return 2;
    }
    std::string before, after;
    for (int k = 1; k <= 2; ++k)
        if (!readWhole(argv[k], k == 1 ? before : after)) {
            std::perror(argv[k]);
            return 1;
        }
    const long resident = statusKib("VmRSS");
    const std::string diff = hvdlk::commands::unifiedDiff(before, after, "C:\\ProgramData\\VmsDaemonConfig.cfg");
    const long peak = statusKib("VmHWM");
    std::printf("{\"size\": %zu, \"diff_size\": %zu, \"before_kib\": %ld, \"peak_kib\": %ld}\n", before.size(),
                diff.size(), resident, peak);
    return 0;
}
