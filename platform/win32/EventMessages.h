#pragma once

// The tool's events in the Application log, as the message table of its programs (app/events.mc) numbers them.
// A message id carries the severity in its two top bits: ReportEventW takes the whole id, and Event Viewer shows
// the low word as the event's ID (1000, 1001) and the severity as its level. Win32EventLog.cpp checks these ids
// against the message compiler's own header.

#include <cstddef>
#include <string>
#include <string_view>

namespace hvdlk::win32 {

// "Changes made by hvDlkConfigTool: %1", informational.
inline constexpr unsigned long changesMadeMessage = 0x400003E8;
// "hvDlkConfigTool failed after making changes: %1", a warning.
inline constexpr unsigned long failedAfterChangesMessage = 0x800003E9;

// The message id of an event the platform reports by its number. A number without a message in the table is
// reported as it is, so the event is not lost: Windows then shows its text without the message around it.
constexpr unsigned long messageIdOf(unsigned eventId) {
    switch (eventId) {
    case 1000:
        return changesMadeMessage;
    case 1001:
        return failedAfterChangesMessage;
    default:
        return eventId;
    }
}

// The event source's registration: its key under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t eventSourceName[] = L"hvDlkConfigTool";
inline constexpr wchar_t eventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\hvDlkConfigTool";

// The most UTF-16 units ReportEventW takes in one string.
inline constexpr std::size_t eventTextLimit = 31839;

// An event's text as ReportEventW takes it: UTF-16, cut to eventTextLimit units when longer, the cut marked with
// "…" and never splitting a character. Throws PlatformError for bytes that are not UTF-8.
std::wstring eventText(std::string_view utf8);

} // namespace hvdlk::win32
