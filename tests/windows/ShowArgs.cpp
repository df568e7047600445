// A child program for the tests of starting programs. It first reads its standard input to the end (so
// it hangs if that is left open), then writes, in UTF-8 and each followed by a NUL byte, "hidden" or
// "shown" (how it was asked to show its window) and every argument its C run-time handed it.
// HVDLK_CHILD_NOISE=N first writes N bytes to standard error and N to standard output;
// HVDLK_CHILD_EXIT=N ends with status N.

#include <cstdlib>
#include <string>
#include <windows.h>

namespace {

void writeAll(HANDLE out, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
            std::exit(90);
        done += written;
    }
}

std::string utf8(const wchar_t* text) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    return bytes; // keeps the terminating NUL as the record's end
}

unsigned long number(const wchar_t* name) {
    wchar_t value[32];
    DWORD length = ::GetEnvironmentVariableW(name, value, 32);
    return length > 0 && length < 32 ? std::wcstoul(value, nullptr, 10) : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }

    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (unsigned long noise = number(L"HVDLK_CHILD_NOISE")) {
        writeAll(::GetStdHandle(STD_ERROR_HANDLE), std::string(noise, 'e'));
        writeAll(out, std::string(noise, 'o'));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE;
    std::string records = hidden ? std::string("hidden", 7) : std::string("shown", 6);
    for (int i = 1; i < argc; ++i)
        records += utf8(argv[i]);
    writeAll(out, records);
    return static_cast<int>(number(L"HVDLK_CHILD_EXIT"));
}
