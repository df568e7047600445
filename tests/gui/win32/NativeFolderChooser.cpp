// The system's folder chooser, answered through its window: Qt's windows platform shows the shell's dialog.

#include "tests/gui/GuiTestSupport.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace hvdlk::test {

namespace {

// The system's dialogs are of the dialog window class; Qt's own windows are not.
BOOL CALLBACK findOwnDialog(HWND window, LPARAM data) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(window) && std::wstring(name) == L"#32770") {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findEdit(HWND window, LPARAM data) {
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    if (::IsWindowVisible(window) && std::wstring(name) == L"Edit") {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    return TRUE;
}

// Runs `action` on the system's dialog once it is open; the dialog's own message loop serves Qt's timers, so
// this polls from inside it.
void onNativeDialog(std::function<void(HWND)> action, int triesLeft = 3000) {
    QTimer::singleShot(10, [action, triesLeft] {
        HWND dialog = nullptr;
        ::EnumWindows(findOwnDialog, reinterpret_cast<LPARAM>(&dialog));
        if (dialog)
            action(dialog);
        else if (triesLeft > 0)
            onNativeDialog(action, triesLeft - 1);
        else
            ADD_FAILURE() << "the folder chooser never opened";
    });
}

} // namespace

void chooseFolderNatively(const QString& folder) {
    onNativeDialog([folder](HWND dialog) {
        HWND edit = nullptr;
        ::EnumChildWindows(dialog, findEdit, reinterpret_cast<LPARAM>(&edit));
        ASSERT_NE(edit, nullptr) << "the folder chooser has no name field";
        ::SendMessageW(edit, WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(QDir::toNativeSeparators(folder).toStdWString().c_str()));
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
}

void cancelFolderNatively() {
    onNativeDialog([](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
}

} // namespace hvdlk::test
