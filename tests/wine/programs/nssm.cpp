// Stand-in of the service wrapper nssm on the Wine machine, for the three commands the tool runs:
//   nssm get SERVICE AppParameters         prints the start parameters, UTF-16 little-endian, as nssm does
//   nssm set SERVICE AppParameters TEXT    stores them
//   nssm restart SERVICE                   stops the service through the service control manager, then starts it
// The parameters live where nssm keeps them, in the service's registry key under Parameters. Exit status 0 on
// success; 1 for a wrong command line, 3 when the service cannot be opened, 4 when the registry or the service
// control manager refuses (messages on standard error, in plain text as on a console).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD WAIT_STEP_MS = 100;
constexpr DWORD WAIT_LIMIT_MS = 30000;

void writeError(const std::wstring& text) {
    std::fwprintf(stderr, L"%ls\r\n", text.c_str());
}

// The text of a Win32 error code.
std::wstring describe(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

std::wstring parametersKey(const std::wstring& service) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + service + L"\\Parameters";
}

// Writes UTF-16 little-endian bytes to standard output as they are, whatever the console mode.
bool writeWide(const std::wstring& text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return true;
    const char* bytes = reinterpret_cast<const char*>(text.data());
    DWORD left = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes, left, &written, nullptr))
            return false;
        bytes += written;
        left -= written;
    }
    return true;
}

int get(const std::wstring& service) {
    std::wstring value(512, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS status =
            ::RegGetValueW(HKEY_LOCAL_MACHINE, parametersKey(service).c_str(), L"AppParameters",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value.data(), &size);
        if (status == ERROR_MORE_DATA) {
            value.resize(size / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            writeError(L"Error getting parameter \"AppParameters\" for service \"" + service + L"\": " +
                       describe(static_cast<DWORD>(status)));
            return 4;
        }
        value.resize(size / sizeof(wchar_t));
        break;
    }
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return writeWide(value + L"\r\n") ? 0 : 4;
}

int set(const std::wstring& service, const std::wstring& text) {
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, parametersKey(service).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                       nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = ::RegSetValueExW(key, L"AppParameters", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        writeError(L"Error setting parameter \"AppParameters\" for service \"" + service + L"\": " +
                   describe(static_cast<DWORD>(status)));
        return 4;
    }
    std::wprintf(L"Set parameter \"AppParameters\" for service \"%ls\".\r\n", service.c_str());
    return 0;
}

bool waitFor(SC_HANDLE handle, DWORD state) {
    for (DWORD waited = 0; waited <= WAIT_LIMIT_MS; waited += WAIT_STEP_MS) {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(handle, &status))
            return false;
        if (status.dwCurrentState == state)
            return true;
        ::Sleep(WAIT_STEP_MS);
    }
    ::SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
}

int restart(SC_HANDLE handle, const std::wstring& service) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(handle, &status)) {
        writeError(service + L": " + describe(::GetLastError()));
        return 4;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        if ((!::ControlService(handle, SERVICE_CONTROL_STOP, &status) &&
             ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) ||
            !waitFor(handle, SERVICE_STOPPED)) {
            writeError(service + L": STOP: " + describe(::GetLastError()));
            return 4;
        }
    }
    std::wprintf(L"%ls: STOP: The operation completed successfully.\r\n", service.c_str());
    if (!::StartServiceW(handle, 0, nullptr) || !waitFor(handle, SERVICE_RUNNING)) {
        writeError(service + L": START: " + describe(::GetLastError()));
        return 4;
    }
    std::wprintf(L"%ls: START: The operation completed successfully.\r\n", service.c_str());
    return 0;
}

int usage() {
    writeError(L"Usage: nssm get|set <servicename> AppParameters [<value>] | nssm restart <servicename>");
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3)
        return usage();
    const std::wstring command = argv[1];
    const std::wstring service = argv[2];
    const bool parameterCommand = command == L"get" || command == L"set";
    if (parameterCommand && (argc < 4 || std::wstring(argv[3]) != L"AppParameters"))
        return usage();
    if ((command == L"get" && argc != 4) || (command == L"set" && argc != 5) || (command == L"restart" && argc != 3) ||
        (!parameterCommand && command != L"restart"))
        return usage();

    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE handle =
        manager ? ::OpenServiceW(manager, service.c_str(), SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP)
                : nullptr;
    if (!handle) {
        writeError(L"Can't open service!");
        if (manager)
            ::CloseServiceHandle(manager);
        return 3;
    }
    int result = 0;
    if (command == L"get")
        result = get(service);
    else if (command == L"set")
        result = set(service, argv[4]);
    else
        result = restart(handle, service);
    ::CloseServiceHandle(handle);
    ::CloseServiceHandle(manager);
    return result;
}
