/*
 * Asks Windows about the machine, the account and the program's own executable, and turns the
 * answers into UTF-8 text or plain numbers. Failures go two ways: memory size, system folder, dark
 * title bar and folder access throw a PlatformError, while computer name, account name, file
 * version and own folder come back empty, and a failed administrator check counts as no. The dark
 * title bar's library is loaded at the first call and held in module_ until the Win32Executable is
 * destroyed.
 */
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Security.h"

#include <cstdio>
#include <windows.h>

#include <aclapi.h>

#define SECURITY_WIN32
#include <security.h>

namespace hvdlk::win32 {

std::uint64_t Win32SystemInfo::totalPhysicalMemory() const {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status))
        throw systemError(::GetLastError(), "the size of the physical memory");
    return status.ullTotalPhys;
}

// Waits in steps a DWORD can hold. 5,000,000,000 ms becomes a step of 4,294,967,294 and one of
// 705,032,706; zero or a negative duration returns at once.
void Win32SystemInfo::sleep(std::chrono::milliseconds duration) {
    auto left = duration.count();
    // Sleep takes at most just under 50 days at once; INFINITE would never return.
    constexpr long long longest = INFINITE - 1;
    while (left > 0) {
        const long long step = left < longest ? left : longest;
        ::Sleep(static_cast<DWORD>(step));
        left -= step;
    }
}

std::string Win32SystemInfo::systemFolder() const {
    wchar_t folder[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    // On success the length leaves out the final null; a value above MAX_PATH is the size the
    // buffer would have needed. That case sets no last error, so one is supplied.
    if (length == 0 || length > MAX_PATH)
        throw systemError(length == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER, "the system folder");
    return toUtf8(std::wstring_view(folder, length));
}

std::string Win32SystemInfo::computerName() const {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        return {};
    return toUtf8(std::wstring_view(name, length));
}

std::string Win32SystemInfo::accountName() const {
    // As the system names the account: a domain account by its domain, a local one by the computer.
    std::wstring name(256, L'\0');
    // The second round uses the size the first one asked for; if that fails too, the local form
    // below is used.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ULONG length = static_cast<ULONG>(name.size());
        if (::GetUserNameExW(NameSamCompatible, name.data(), &length)) {
            name.resize(length);
            return toUtf8(name);
        }
        if (::GetLastError() != ERROR_MORE_DATA)
            break;
        // The length asked for, its final null included.
        name.resize(length);
    }
    // Without the security support provider's answer: a local account's form.
    wchar_t user[257];
    DWORD length = sizeof user / sizeof user[0];
    const std::string computer = computerName();
    // GetUserNameW counts the final null in its length, so below 2 means an empty name, and length
    // - 1 below drops the null. On computer PC1, the user operator gives "PC1\operator".
    if (computer.empty() || !::GetUserNameW(user, &length) || length < 2)
        return {};
    return computer + "\\" + toUtf8(std::wstring_view(user, length - 1));
}

Win32Executable::Win32Executable(std::string dwmLibrary) : dwmLibrary_(std::move(dwmLibrary)) {}

Win32Executable::~Win32Executable() {
    // module_ is null when enableDarkTitleBar was never called or could not load the library.
    if (module_)
        ::FreeLibrary(static_cast<HMODULE>(module_));
}

std::optional<FileVersion> Win32Executable::fileVersion(const std::string& path) const {
    const std::wstring file = widePath(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    // The "\" entry is the fixed part, which does not depend on a language. value points into
    // block, so the numbers are copied into a FileVersion before block is freed.
    if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return FileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

void Win32Executable::enableDarkTitleBar(std::uintptr_t nativeWindow) {
    // Loaded on first use, so that a system without the Desktop Window Manager's function still starts
    // and reports the failure instead.
    if (!module_) {
        const bool fullPath = dwmLibrary_.find_first_of("\\/") != std::string::npos;
        // A name with a slash or backslash is loaded as the path it is; a bare name is looked up
        // in System32 alone, so a library of the same name beside the program is not picked up.
        module_ = ::LoadLibraryExW(toWide(dwmLibrary_).c_str(), nullptr, fullPath ? 0 : LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module_)
            throw systemError(::GetLastError(), quoted(dwmLibrary_));
    }
    using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    auto setWindowAttribute = reinterpret_cast<SetWindowAttribute>(
        reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module_), "DwmSetWindowAttribute")));
    if (!setWindowAttribute)
        throw systemError(::GetLastError(), "DwmSetWindowAttribute in " + quoted(dwmLibrary_));

    constexpr DWORD useImmersiveDarkMode = 20;
    const BOOL on = TRUE;
    const HRESULT result =
        setWindowAttribute(reinterpret_cast<HWND>(nativeWindow), useImmersiveDarkMode, &on, sizeof on);
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        throw PlatformError(systemMessage(static_cast<unsigned long>(result)) + " (" + code + ")");
    }
}

bool Win32SystemInfo::runsAsAdministrator() const {
    // The Administrators group as it counts in this process's token: only when the token is elevated (or UAC is
    // off) is the group enabled in it, so an unelevated administrator is no administrator here.
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                    0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    ::FreeSid(administrators);
    return member != FALSE;
}

std::string Win32Executable::ownFolder() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path cut short returns the full buffer size, so a length equal to the size means
        // another try with twice the room: 260, then 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : toUtf8(path.substr(0, slash));
}

std::string Win32Executable::othersWhoMayWrite(const std::string& folder) const {
    if (runsUnderWine())
        return {};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring path = widePath(folder);
    const DWORD read =
        ::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (read != ERROR_SUCCESS)
        throw systemError(read, "the access of " + quoted(folder));
    // The prefix is needed: inside this member the bare name would find the member itself, which
    // takes a folder. The text is built before the descriptor it was read from is freed.
    const std::string who = win32::othersWhoMayWrite(descriptor);
    ::LocalFree(descriptor);
    return who;
}

} // namespace hvdlk::win32
