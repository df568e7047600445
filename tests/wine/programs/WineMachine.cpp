// Sets up what the Wine machine needs from Windows itself, through the same interfaces an installer uses:
//   WineMachine service NAME PROGRAM [ARGUMENT]  registers NAME as a service started with the system, running
//                                                PROGRAM (replacing one of that name), starts it and waits until it
//                                                runs
//   WineMachine trust FILE                       adds the certificate in FILE (PEM or DER) to the local machine's
//                                                trusted root certification authorities
// Exit status 0 on success; otherwise 1 with the reason on standard error.

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::wstring& what) {
    std::fwprintf(stderr, L"WineMachine: %ls failed (%lu)\n", what.c_str(), ::GetLastError());
    return 1;
}

int service(const std::wstring& name, const std::wstring& program, const std::wstring& argument) {
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return fail(L"opening the service control manager");
    if (const SC_HANDLE old = ::OpenServiceW(manager, name.c_str(), SERVICE_STOP | DELETE | SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        ::ControlService(old, SERVICE_CONTROL_STOP, &status);
        ::DeleteService(old);
        ::CloseServiceHandle(old);
    }
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!argument.empty())
        commandLine += L" \"" + argument + L"\"";
    const SC_HANDLE handle = ::CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                              commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!handle)
        return fail(L"creating the service " + name);
    if (!::StartServiceW(handle, 0, nullptr))
        return fail(L"starting the service " + name);
    for (int step = 0; step < 300; ++step) {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(handle, &status))
            return fail(L"querying the service " + name);
        if (status.dwCurrentState == SERVICE_RUNNING) {
            ::CloseServiceHandle(handle);
            ::CloseServiceHandle(manager);
            return 0;
        }
        ::Sleep(100);
    }
    return fail(L"waiting for the service " + name + L" to run");
}

int trust(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        return fail(L"reading " + file);
    // PEM or DER, whichever the file holds.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_ANY, nullptr, &size, nullptr,
                                nullptr))
        return fail(L"decoding " + file);
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_ANY, der.data(), &size,
                                nullptr, nullptr))
        return fail(L"decoding " + file);
    const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store)
        return fail(L"opening the local machine's root store");
    if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                            nullptr))
        return fail(L"adding " + file + L" to the root store");
    ::CertCloseStore(store, 0);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"service" && (argc == 4 || argc == 5))
        return service(argv[2], argv[3], argc == 5 ? argv[4] : L"");
    if (command == L"trust" && argc == 3)
        return trust(argv[2]);
    std::fwprintf(stderr, L"usage: WineMachine service NAME PROGRAM [ARGUMENT] | WineMachine trust FILE\n");
    return 2;
}
