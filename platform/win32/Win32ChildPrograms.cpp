#include "platform/win32/ChildCommandLine.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Platform.h"

#include <thread>
#include <windows.h>

namespace hvdlk::win32 {

namespace {

struct Pipe {
    Handle read;
    Handle write;
};

// A pipe whose end for the child (reading or writing) is inherited and whose other end stays here.
Pipe makePipe(bool childReads, const std::string& program) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0))
        throw systemError(::GetLastError(), quoted(program));
    Pipe pipe{Handle(read), Handle(write)};
    if (!::SetHandleInformation(childReads ? read : write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        throw systemError(::GetLastError(), quoted(program));
    return pipe;
}

// The tool's own standard output for a child whose output is not captured, or the null device when
// the tool has none (a windowed program).
Handle inheritedOutput(const std::string& program) {
    HANDLE own = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle(copy);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle null(
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null)
        throw systemError(::GetLastError(), quoted(program));
    return null;
}

// Reads until the writer closes its end, keeping what is read when into is given.
void readToEnd(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        if (into)
            into->append(buffer, read);
    }
}

} // namespace

ChildResult Win32ChildPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                    bool captureOutput) {
    // The program is named by its full path and never searched for; the command line only carries the
    // arguments to the child's run-time.
    const std::wstring application = widePath(program);
    std::wstring commandLine = toWide(buildCommandLine(program, arguments));

    Pipe input = makePipe(true, program);
    Pipe errors = makePipe(false, program);
    Pipe output;
    if (captureOutput)
        output = makePipe(false, program);
    else
        output.write = inheritedOutput(program);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.read.get();
    startup.hStdOutput = output.write.get();
    startup.hStdError = errors.write.get();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &started))
        throw systemError(::GetLastError(), quoted(program));
    Handle process(started.hProcess);
    Handle thread(started.hThread);

    // The child holds its own ends now. Closing ours lets it see the end of its input at once, and lets
    // the reads below end when it exits.
    input.read.reset();
    input.write.reset();
    errors.write.reset();
    output.write.reset();

    // Standard error is drained beside the output so that a child filling either pipe never blocks.
    std::thread drain(readToEnd, errors.read.get(), nullptr);
    ChildResult result;
    try {
        if (captureOutput)
            readToEnd(output.read.get(), &result.output);
    } catch (...) {
        output.read.reset();
        drain.join();
        throw;
    }
    drain.join();

    DWORD exitCode = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &exitCode))
        throw systemError(::GetLastError(), quoted(program));
    result.exitStatus = static_cast<int>(exitCode);
    return result;
}

} // namespace hvdlk::win32
