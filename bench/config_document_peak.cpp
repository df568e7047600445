// The peak memory of the Configuration command's document edit, measured in a process of its own: applies
// the bridge settings to a daemon configuration file in place and prints the file's size before the edit
// and how far the peak resident size rose above the resident size before the edit.
//
//     config_document_peak FILE

#include "bench/ProcStatus.h"
#include "bridge/ConfigDocument.h"
#include "platform/posix/PosixPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>

using hvdlk::bench::statusKib;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: config_document_peak FILE\n");
        return 2;
    }
    struct stat st {};
    if (::stat(argv[1], &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    hvdlk::posix::PosixFileSystem files;
    const long before = statusKib("VmRSS");
    try {
        hvdlk::addBridgeSettingsToFile(files, argv[1], "bridge-user", "bench-password", "192.168.10.20", "443");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "config_document_peak: %s\n", error.what());
        return 1;
    }
    const long peak = statusKib("VmHWM");
    std::printf("{\"size\": %lld, \"before_kib\": %ld, \"peak_kib\": %ld}\n", static_cast<long long>(st.st_size),
                before, peak);
    return 0;
}
