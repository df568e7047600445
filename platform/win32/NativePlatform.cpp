#include "platform/win32/Win32Platform.h"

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

} // namespace hvdlk
