#include "platform/posix/PosixPlatform.h"

namespace hvdlk {

struct NativePlatform::Parts {
    posix::PosixFileSystem files;
    posix::PosixProcesses processes;
    posix::PosixServices services{files};
    posix::PosixChildPrograms programs;
    posix::PosixSystemInfo system;
    posix::PosixExecutable executable;
    posix::Windows1252 text;
    posix::PosixRecordStore records;
    posix::PosixEventLog events;
};

NativePlatform::NativePlatform()
    : parts_(std::make_unique<Parts>()),
      platform_(new Platform{parts_->files, parts_->processes, parts_->services, parts_->programs, parts_->system,
                             parts_->executable, parts_->text, &parts_->records, &parts_->events}) {}

NativePlatform::~NativePlatform() = default;

// The stand-in runs on whichever Qt platform the environment names (offscreen in the tests).
std::vector<std::string> qtPlatformArguments() {
    return {};
}

// The stand-in loads libraries as the host does.
void restrictLibrarySearch() {}

} // namespace hvdlk
