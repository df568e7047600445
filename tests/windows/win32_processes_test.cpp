/*
 * Drives Win32Processes against a real helper process, test::AdminPanel, whose constructor
 * argument decides whether it stays open when asked to close. The tests open a HeldProcess from an
 * id and a name, then end the panel through it or behind its back. The exit code tells how the
 * panel ended: 0 when it closed itself, another value when it was terminated.
 */
#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace hvdlk::win32 {
namespace {

using namespace std::chrono_literals;

constexpr DWORD patience = 30000; // a bound on waits for another process, never reached when it works

// Compares names exactly, case included, while open() ignores case, as the last test shows.
bool listed(const std::vector<ProcessInfo>& processes, std::uint64_t pid, const std::string& name) {
    for (const auto& process : processes)
        if (process.pid == pid && process.name == name)
            return true;
    return false;
}

ProcessInfo panelInfo(const test::AdminPanel& panel) {
    return {panel.pid, "VmsAdminPanel.exe"};
}

TEST(Win32Processes, APanelIsFoundByNameHeldAndEndsWhenAsked) {
    test::AdminPanel panel(false);
    Win32Processes processes;
    const auto running = processes.list();
    EXPECT_TRUE(listed(running, panel.pid, "VmsAdminPanel.exe"));
    EXPECT_TRUE(listed(running, ::GetCurrentProcessId(), "win32_platform_test.exe"));

    const std::unique_ptr<HeldProcess> held = processes.open(panelInfo(panel));
    ASSERT_TRUE(held);
    // A wait of zero only asks whether the process has ended, so it has to come before the
    // request.
    EXPECT_FALSE(held->waitForEnd(0ms));
    held->requestEnd();
    EXPECT_TRUE(held->waitForEnd(std::chrono::milliseconds(patience)));
    EXPECT_EQ(panel.exitCode(), 0u);
}

TEST(Win32Processes, APanelThatStaysOpenIsEndedByForce) {
    test::AdminPanel panel(true);
    Win32Processes processes;
    const std::unique_ptr<HeldProcess> held = processes.open(panelInfo(panel));
    ASSERT_TRUE(held);
    held->requestEnd();
    // Without this wait the next check could pass merely because the request was still on its way.
    ASSERT_EQ(::WaitForSingleObject(panel.closeSeen.get(), patience), WAIT_OBJECT_0) << "the request never arrived";
    EXPECT_FALSE(held->waitForEnd(0ms));

    held->forceEnd();
    EXPECT_TRUE(held->waitForEnd(std::chrono::milliseconds(patience)));
    EXPECT_NE(panel.exitCode(), 0u);
    EXPECT_FALSE(listed(processes.list(), panel.pid, "VmsAdminPanel.exe"));
}

TEST(Win32Processes, AHeldProcessThatHasEndedIsQuietAndNoLongerOpened) {
    test::AdminPanel panel(true);
    Win32Processes processes;
    const std::unique_ptr<HeldProcess> held = processes.open(panelInfo(panel));
    ASSERT_TRUE(held);
    // It ends by other means while the tool holds it.
    ASSERT_TRUE(::TerminateProcess(panel.process.get(), 7));
    ASSERT_TRUE(held->waitForEnd(std::chrono::milliseconds(patience)));

    // Neither call may throw or replace the exit code: the 7 given to TerminateProcess is still
    // read below.
    EXPECT_NO_THROW(held->requestEnd());
    EXPECT_NO_THROW(held->forceEnd());
    EXPECT_TRUE(held->waitForEnd(0ms));
    EXPECT_EQ(panel.exitCode(), 7u);
    // The panel object still has its process handle open, so Windows cannot give the id to a new
    // process meanwhile.
    EXPECT_EQ(processes.open(panelInfo(panel)), nullptr);
    // Process ids are multiples of four; this one names no process.
    EXPECT_EQ(processes.open({0xFFFFFFF1u, "VmsAdminPanel.exe"}), nullptr);
    // An id of 2^40 does not fit a 32-bit DWORD; cut down to its low half it would become 0.
    EXPECT_EQ(processes.open({std::uint64_t(1) << 40, "VmsAdminPanel.exe"}), nullptr);
}

TEST(Win32Processes, OnlyTheProgramListedUnderTheIdIsHeld) {
    test::AdminPanel panel(false);
    Win32Processes processes;
    // Another program under that id: what runs there is not what was listed.
    EXPECT_EQ(processes.open({panel.pid, "notepad.exe"}), nullptr);
    // File names compare as Windows compares them.
    const std::unique_ptr<HeldProcess> held = processes.open({panel.pid, "vmsadminpanel.EXE"});
    ASSERT_TRUE(held);
    held->forceEnd();
    EXPECT_TRUE(held->waitForEnd(std::chrono::milliseconds(patience)));
}

} // namespace
} // namespace hvdlk::win32
