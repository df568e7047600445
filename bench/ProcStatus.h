#pragma once

// A field of /proc/self/status in KiB, -1 when it cannot be read. The high-water mark there belongs to this
// program alone, unlike getrusage's, which a started program inherits from the one that started it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hvdlk::bench {

inline long statusKib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
    return value;
}

} // namespace hvdlk::bench
