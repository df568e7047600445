#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <cstdlib>

namespace hvdlk {

struct NativePlatform::Parts {
    win32::Win32FileSystem files;
    win32::Win32Processes processes;
    win32::Win32Services services;
    win32::Win32ChildPrograms programs;
    win32::Win32SystemInfo system;
    win32::Win32Executable executable;
    win32::Win32CodePage text;
    win32::Win32RecordStore records;
    win32::Win32EventLog events{system};
};

NativePlatform::NativePlatform()
    : parts_(std::make_unique<Parts>()),
      platform_(new Platform{parts_->files, parts_->processes, parts_->services, parts_->programs, parts_->system,
                             parts_->executable, parts_->text, &parts_->records, &parts_->events}) {}

NativePlatform::~NativePlatform() = default;

// Qt's Windows platform plugin then gives top-level title bars the system's dark setting.
std::vector<std::string> qtPlatformArguments() {
    return {"-platform", "windows:darkmode=1"};
}

void restrictLibrarySearch() {
    // The program's folder, System32 and folders added on purpose; not the current folder, not PATH.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The current folder also leaves the search of the loads that name no flags.
    ::SetDllDirectoryW(L"");
    // Qt then finds its plugins where the program's own qt.conf says, beside it, and nowhere an environment names:
    // cleared in the C run-time's copy of the environment (which Qt reads) and the process's.
    for (const wchar_t* variable : {L"QT_PLUGIN_PATH", L"QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        ::_wputenv_s(variable, L"");
        ::SetEnvironmentVariableW(variable, nullptr);
    }
}

} // namespace hvdlk
