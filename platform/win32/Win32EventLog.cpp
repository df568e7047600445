#include "platform/win32/EventMessages.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>

// The message compiler's header, made from app/events.mc in the build folder.
#include "events.h"

namespace hvdlk::win32 {

static_assert(changesMadeMessage == HVDLK_EVENT_CHANGES_MADE, "app/events.mc numbers the message otherwise");
static_assert(failedAfterChangesMessage == HVDLK_EVENT_FAILED_AFTER_CHANGES,
              "app/events.mc numbers the message otherwise");

namespace {

// The full path of the running program; empty when it cannot be told.
std::wstring runningProgram() {
    std::wstring path(MAX_PATH, L'\0');
    // Windows paths reach 32,767 characters; a longer answer would be no path at all.
    while (path.size() <= 65536) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that filled the buffer may have been cut.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
    return {};
}

// Only a source that is surely missing is registered: a key that cannot be read is left to whoever made it.
bool sourceMissing() {
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_SUCCESS)
        ::RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND;
}

// Names the running program as the source's message file, so that Event Viewer shows the events' messages.
// A failure leaves the source as it was: the event is still reported, only shown without its message.
void registerSource() noexcept {
    const std::wstring program = runningProgram();
    if (program.empty())
        return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, &key, &disposition) != ERROR_SUCCESS)
        return;
    // The error, warning and information types.
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    const bool written =
        ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                         static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types) ==
            ERROR_SUCCESS;
    ::RegCloseKey(key);
    // A key of ours without its values would pass for a registration from then on.
    if (!written && disposition == REG_CREATED_NEW_KEY)
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
}

} // namespace

std::wstring eventText(std::string_view utf8) {
    std::wstring text = toWide(utf8);
    if (text.size() <= eventTextLimit)
        return text;
    std::size_t kept = eventTextLimit - 1;
    // The first half of a surrogate pair goes with its second.
    if (text[kept - 1] >= 0xD800 && text[kept - 1] <= 0xDBFF)
        --kept;
    text.resize(kept);
    text += L'\u2026';
    return text;
}

void Win32EventLog::report(EventKind kind, unsigned eventId, const std::string& text) {
    const std::wstring message = eventText(text);
    if (sourceMissing() && system_.runsAsAdministrator())
        registerSource();
    HANDLE source = ::RegisterEventSourceW(nullptr, eventSourceName);
    if (!source)
        throw systemError(::GetLastError(), "the event source hvDlkConfigTool of the Application log");
    const wchar_t* strings[] = {message.c_str()};
    const BOOL reported =
        ::ReportEventW(source, kind == EventKind::Warning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                       messageIdOf(eventId), nullptr, 1, 0, strings, nullptr);
    const DWORD error = ::GetLastError();
    ::DeregisterEventSource(source);
    if (!reported)
        throw systemError(error, "event " + std::to_string(eventId) + " of hvDlkConfigTool in the Application log");
}

} // namespace hvdlk::win32
