// Reports one event to the Application log as the tool does, through the platform's event log: for seeing from
// outside what reaches the system (tests/windows/event-log-check).
//
//   ReportEvent information|warning ID TEXT

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    using namespace hvdlk;
    if (argc != 4 || (std::wcscmp(argv[1], L"information") != 0 && std::wcscmp(argv[1], L"warning") != 0)) {
        std::fprintf(stderr, "usage: ReportEvent information|warning ID TEXT\n");
        return 2;
    }
    const EventKind kind = std::wcscmp(argv[1], L"warning") == 0 ? EventKind::Warning : EventKind::Information;
    try {
        win32::Win32SystemInfo system;
        win32::Win32EventLog events(system);
        events.report(kind, static_cast<unsigned>(std::stoul(argv[2])), win32::toUtf8(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ReportEvent: %s\n", error.what());
        return 1;
    }
    return 0;
}
