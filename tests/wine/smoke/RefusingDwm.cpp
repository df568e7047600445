// A Desktop Window Manager library that refuses what it is asked, as on a system without composition or one
// that does not know the dark title bar attribute (Windows 10 before version 2004 answers E_INVALIDARG). The
// Windows smoke test puts it in place of Wine's own to see the tool's failure line from the executable.
// It exports the functions Qt and the tool import; the structures they take are only passed on, so they are
// declared as untyped pointers.

#include <windows.h>

namespace {
constexpr HRESULT COMPOSITION_DISABLED = static_cast<HRESULT>(0x80263001L);
} // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI DwmDefWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT*) {
    return FALSE;
}

__declspec(dllexport) HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
    *enabled = FALSE;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND, const void*) {
    return COMPOSITION_DISABLED;
}

__declspec(dllexport) HRESULT WINAPI DwmEnableBlurBehindWindow(HWND, const void*) {
    return COMPOSITION_DISABLED;
}

__declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) {
    return E_INVALIDARG;
}

__declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD) {
    return E_INVALIDARG;
}
}
