// Stand-in of the system volume tool on the Wine machine (Wine's own fsutil has no "volume diskfree"):
//   fsutil volume diskfree DRIVE
// answers with the drive's sizes as the file system reports them, in the volume tool's form:
//   Total free bytes                :   1,250,000,000,000 (1164.2 GB)
//   Total bytes                     :   4,000,787,030,016 (3726.0 GB)
//   Total quota free bytes          :   1,250,000,000,000 (1164.2 GB)
// A drive that cannot be read gives "Error:  " and the system's text, with exit status 1.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// 1234567 -> "1,234,567"
std::string grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::string::size_type>(at), ",");
    return digits;
}

void line(const char* name, unsigned long long bytes) {
    std::printf("%-32s: %17s (%.1f GB)\r\n", name, grouped(bytes).c_str(), static_cast<double>(bytes) / 1073741824.0);
}

std::string describe(DWORD code) {
    char* buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length ? std::string(buffer, length) : "error " + std::to_string(code);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || std::wstring(argv[1]) != L"volume" || std::wstring(argv[2]) != L"diskfree") {
        std::printf("Usage : fsutil volume diskfree <volume pathname>\r\n");
        return 1;
    }
    std::wstring volume = argv[3];
    if (!volume.empty() && volume.back() != L'\\')
        volume += L'\\';
    ULARGE_INTEGER available{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(volume.c_str(), &available, &total, &free)) {
        std::printf("Error:  %s\r\n", describe(::GetLastError()).c_str());
        return 1;
    }
    line("Total free bytes", free.QuadPart);
    line("Total bytes", total.QuadPart);
    line("Total quota free bytes", available.QuadPart);
    return 0;
}
