#include "platform/win32/EventMessages.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// What reaches the system's ReportEventW is seen from outside, in Wine's debug output (tests/windows/event-log-check).

namespace hvdlk::win32 {
namespace {

// The machine's own answers, but for whether this program runs as administrator.
class RunsAs : public Win32SystemInfo {
public:
    explicit RunsAs(bool administrator) : administrator_(administrator) {}
    bool runsAsAdministrator() const override { return administrator_; }

private:
    bool administrator_;
};

struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// A value of the source's key; nothing when the key or the value is missing.
std::optional<Value> sourceValue(const wchar_t* name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    Value value;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = ::RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::string text(const Value& value) {
    std::wstring wide(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    return toUtf8(wide);
}

bool sourceKeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// The source's registration as a test leaves it: taken away before and after.
class EventSourceTest : public ::testing::Test {
protected:
    void SetUp() override { remove(); }
    void TearDown() override { remove(); }
    static void remove() {
        const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey);
        ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    }
};

TEST_F(EventSourceTest, AnAdministratorsRunRegistersItselfAsTheMessageFileOfAMissingSource) {
    RunsAs administrator(true);
    Win32EventLog events(administrator);
    ASSERT_NO_THROW(events.report(EventKind::Information, 1000, "C:\\ProgramData\\hvDlkConfigTool: 2 files"));

    const std::optional<Value> messages = sourceValue(L"EventMessageFile");
    ASSERT_TRUE(messages.has_value());
    EXPECT_EQ(messages->type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(text(*messages), test::runningProgram());
    const std::optional<Value> types = sourceValue(L"TypesSupported");
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(types->data.size(), sizeof(DWORD));
    EXPECT_EQ(*reinterpret_cast<const DWORD*>(types->data.data()), 7u);
}

TEST_F(EventSourceTest, OtherwiseTheSourceIsLeftAsItIsAndTheEventStillReported) {
    struct Case {
        const char* what;
        bool administrator;
        const wchar_t* registered; // the message file already registered, or none
    };
    const Case cases[] = {
        {"not administrator, not registered", false, nullptr},
        {"administrator, registered elsewhere", true, L"C:\\Program Files\\hvDlkConfigTool\\hvDlkConfigTool.exe"},
        {"not administrator, registered elsewhere", false, L"C:\\Program Files\\hvDlkConfigTool\\hvDlkConfigTool.exe"},
    };
    for (const Case& c : cases) {
        remove();
        if (c.registered) {
            HKEY key = nullptr;
            ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                        nullptr),
                      ERROR_SUCCESS);
            const std::wstring file = c.registered;
            ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                             static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
            ::RegCloseKey(key);
        }
        RunsAs system(c.administrator);
        Win32EventLog events(system);
        EXPECT_NO_THROW(events.report(EventKind::Warning, 1001, "Ädmin-łódź-€1")) << c.what;
        if (c.registered) {
            const std::optional<Value> messages = sourceValue(L"EventMessageFile");
            ASSERT_TRUE(messages.has_value()) << c.what;
            EXPECT_EQ(text(*messages), toUtf8(c.registered)) << c.what;
            EXPECT_FALSE(sourceValue(L"TypesSupported").has_value()) << c.what;
        } else {
            EXPECT_FALSE(sourceKeyExists()) << c.what;
        }
    }
}

// The message table of a program, loaded as data: FormatMessageW with the text as the one insertion string.
std::optional<std::string> formatMessage(const std::string& program, unsigned long id, const std::string& insertion) {
    HMODULE module =
        ::LoadLibraryExW(toWide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        ADD_FAILURE() << "cannot load " << program << ": " << ::GetLastError();
        return std::nullopt;
    }
    const std::wstring argument = toWide(insertion);
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(argument.c_str())};
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    std::optional<std::string> message;
    if (length > 0) {
        std::wstring wide(buffer, length);
        // The table's texts end with the line break of their line in the message file.
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r'))
            wide.pop_back();
        message = toUtf8(wide);
    }
    ::LocalFree(buffer);
    ::FreeLibrary(module);
    return message;
}

// The programs built with the tool's resource script: a program of the tests, and the tool's own two when this
// build makes them.
std::vector<std::string> programsWithTheResources() {
    std::vector<std::string> programs{test::besideTest("Versioned.exe")};
#ifdef WINDOW_PROGRAM
    programs.push_back(WINDOW_PROGRAM);
#endif
#ifdef CONSOLE_PROGRAM
    programs.push_back(CONSOLE_PROGRAM);
#endif
    return programs;
}

TEST(Win32EventMessages, EachProgramHoldsTheEventsMessagesUnderTheIdsItReports) {
    struct Case {
        unsigned eventId;
        unsigned long severity; // the id's two top bits: 1 informational, 2 warning
        std::string message;
    };
    const std::string insertion = "Ädmin ✓ changed C:\\ProgramData\\x.cfg";
    const Case cases[] = {
        {1000, 1, "Changes made by hvDlkConfigTool: " + insertion},
        {1001, 2, "hvDlkConfigTool failed after making changes: " + insertion},
    };
    for (const std::string& program : programsWithTheResources()) {
        for (const Case& c : cases) {
            const unsigned long id = messageIdOf(c.eventId);
            // What Event Viewer shows as the ID and the level.
            EXPECT_EQ(id & 0xFFFF, c.eventId);
            EXPECT_EQ(id >> 30, c.severity) << c.eventId;
            EXPECT_EQ(formatMessage(program, id, insertion), c.message) << program << ", event " << c.eventId;
            // The table is keyed by the whole id: the bare number finds no message.
            EXPECT_EQ(formatMessage(program, c.eventId, insertion), std::nullopt) << program << ", " << c.eventId;
        }
    }
    EXPECT_EQ(messageIdOf(1234), 1234u);
}

TEST(Win32EventMessages, TheTextIsCutToWhatOneStringOfAnEventHolds) {
    const std::size_t limit = eventTextLimit;
    struct Case {
        std::string utf8;
        std::wstring expected;
    };
    const std::string emoji = "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    const Case cases[] = {
        {"Ädmin ✓", L"\u00C4dmin \u2713"},
        {std::string(limit, 'a'), std::wstring(limit, L'a')},
        {std::string(limit + 1, 'a'), std::wstring(limit - 1, L'a') + L"\u2026"},
        // The pair that would be cut goes whole.
        {std::string(limit - 2, 'a') + emoji + "b", std::wstring(limit - 2, L'a') + L"\u2026"},
        {std::string(limit - 3, 'a') + emoji + "bc", std::wstring(limit - 3, L'a') + L"\xD83D\xDE00\u2026"},
    };
    for (const Case& c : cases) {
        const std::wstring text = eventText(c.utf8);
        EXPECT_LE(text.size(), limit);
        EXPECT_TRUE(text == c.expected) << c.utf8.size() << " bytes gave " << text.size() << " units";
    }
    EXPECT_THROW(eventText("\xC3"), PlatformError);
}

} // namespace
} // namespace hvdlk::win32
