// Asks the Desktop Window Manager for the dark title bar attribute on a window of its own and prints "ok" when
// it is set, or "failed 0xXXXXXXXX" with the answer. The Windows smoke test compares the tool's output with it:
// the tool must print its failure line exactly when the platform refuses.

#include <windows.h>

#include <cstdio>

int main() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"HvdlkDwmProbe";
    ::RegisterClassW(&windowClass);
    const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                          nullptr, nullptr, instance, nullptr);
    if (!window) {
        std::printf("failed: no window (%lu)\n", ::GetLastError());
        return 1;
    }

    const HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    const auto set = dwm ? reinterpret_cast<SetWindowAttribute>(
                               reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmSetWindowAttribute")))
                         : nullptr;
    if (!set) {
        std::printf("failed: no DwmSetWindowAttribute\n");
        return 0;
    }
    const BOOL on = TRUE;
    const HRESULT result = set(window, 20, &on, sizeof on);
    if (FAILED(result))
        std::printf("failed 0x%08lX\n", static_cast<unsigned long>(result));
    else
        std::printf("ok\n");
    ::DestroyWindow(window);
    return 0;
}
