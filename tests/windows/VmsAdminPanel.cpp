// Plays the admin panel for the process tests: a program with one visible top-level window.
// Arguments: the name of an event it sets once its window is shown; optionally the name of an event it
// sets when asked to close, a request it then ignores (a panel that stays open).

#include <windows.h>

namespace {

HANDLE closeSeen = nullptr;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && closeSeen) {
        ::SetEvent(closeSeen);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 2;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (argc > 2)
        closeSeen = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!ready || (argc > 2 && !closeSeen))
        return 3;

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VmsAdminPanelStandIn";
    if (!::RegisterClassW(&windowClass))
        return 4;
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Admin Panel", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, 320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window)
        return 5;
    ::ShowWindow(window, SW_SHOWNOACTIVATE);
    ::SetEvent(ready);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
