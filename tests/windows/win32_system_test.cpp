/*
 * Compares what Win32SystemInfo and Win32Executable report with what the machine itself says.
 * Expected values come from direct system calls, from helper programs beside the test whose
 * version resource is known, and from a fake library that takes the place of the window manager's.
 * A last test makes the dark title bar call on a real window.
 */
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

namespace hvdlk::win32 {
namespace {

TEST(Win32SystemInfo, PhysicalMemoryIsTheMachines) {
    Win32SystemInfo system;
    // The bound is 268,435,456 bytes. It also catches a wrong unit: 16 GiB counted in KiB would be
    // 16,777,216 and fail.
    EXPECT_GE(system.totalPhysicalMemory(), std::uint64_t(256) << 20);
}

TEST(Win32SystemInfo, TheSystemFolderIsWhereTheSystemsLibrariesAre) {
    Win32SystemInfo system;
    const std::string folder = system.systemFolder();
    Win32FileSystem files;
    EXPECT_TRUE(files.isFile(folder + "\\kernel32.dll")) << folder;
    // Callers add their own backslash, as the line above does.
    EXPECT_NE(folder.back(), '\\') << folder;
}

// The account as the system names the token's user: its domain (the computer, for a local account) and name.
TEST(Win32SystemInfo, TheAccountIsNamedAsTheSystemNamesTheProcesssUser) {
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // The SID lies in this buffer behind the TOKEN_USER and is pointed to from it, so the buffer
    // must live until the account is looked up.
    std::vector<unsigned char> buffer(512);
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size));
    ::CloseHandle(token);
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    ASSERT_TRUE(::LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameLength,
                                    domain, &domainLength, &use));

    Win32SystemInfo system;
    EXPECT_EQ(system.accountName(), toUtf8(domain) + "\\" + toUtf8(name));
}

// Versioned.exe is built with the tool's own resource script; ShowArgs.exe has no version resource.
TEST(Win32Executable, TheFixedFileVersionIsReadFromTheResource) {
    Win32Executable executable;
    auto version = executable.fileVersion(test::besideTest("Versioned.exe"));
    ASSERT_TRUE(version.has_value());
    // Each half packs two 16-bit numbers, the higher one first: 65536 is 1.0 and 25 is 0.25,
    // together version 1.0.0.25.
    EXPECT_EQ(version->ms, (1u << 16) | 0u);
    EXPECT_EQ(version->ls, (0u << 16) | 25u);

    test::TempFolder temp;
    // The umlauts show that the path reaches the system as wide text.
    test::makeFolder(temp / "Programme für Ü");
    test::copyFile(test::besideTest("Versioned.exe"), temp / "Programme für Ü\\hvDlkConfigTool.exe");
    version = executable.fileVersion(temp / "Programme für Ü\\hvDlkConfigTool.exe");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->ls, 25u);

    // A program without a version and a missing file both give an empty result, not an exception.
    EXPECT_EQ(executable.fileVersion(test::besideTest("ShowArgs.exe")), std::nullopt);
    EXPECT_EQ(executable.fileVersion(temp / "missing.exe"), std::nullopt);
}

// FakeDwm.dll accepts only the call for a dark title bar and fails for a null window.
TEST(Win32Executable, TheDarkTitleBarCallIsMadeAndItsFailuresReported) {
    Win32Executable fake(test::besideTest("FakeDwm.dll"));
    EXPECT_NO_THROW(fake.enableDarkTitleBar(0x1234));
    try {
        fake.enableDarkTitleBar(0);
        FAIL() << "a failed call was taken as success";
    } catch (const PlatformError& error) {
        // The failed call's result must appear in the message in hexadecimal.
        EXPECT_NE(std::string(error.what()).find("0x80070006"), std::string::npos) << error.what();
    }

    Win32Executable missing(test::besideTest("NoSuchDwm.dll"));
    EXPECT_THROW(missing.enableDarkTitleBar(0x1234), PlatformError);
    // The library without the function.
    Win32Executable wrong("kernel32.dll");
    EXPECT_THROW(wrong.enableDarkTitleBar(0x1234), PlatformError);
}

TEST(Win32Executable, QtIsAskedForTheSystemsDarkSettingOnItsWindowsPlugin) {
    EXPECT_EQ(qtPlatformArguments(), (std::vector<std::string>{"-platform", "windows:darkmode=1"}));
}

TEST(Win32Executable, TheSystemsDesktopWindowManagerTakesARealWindow) {
    // STATIC is a class Windows registers itself, and without WS_VISIBLE the window never shows.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"hvDlkConfigTool", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                    nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Win32Executable executable;
    EXPECT_NO_THROW(executable.enableDarkTitleBar(reinterpret_cast<std::uintptr_t>(window)));
    ::DestroyWindow(window);
}

} // namespace
} // namespace hvdlk::win32
