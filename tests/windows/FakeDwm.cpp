// Stands in for dwmapi.dll in the tests of the dark title bar. It accepts exactly the call that asks for
// a dark title bar (attribute 20, a 4-byte integer holding 1), refuses a null window as the real one
// does, and anything else as an invalid argument.

#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    if (!window)
        return E_HANDLE;
    if (attribute != 20 || size != 4 || !value || *static_cast<const int*>(value) != 1)
        return E_INVALIDARG;
    return S_OK;
}
