#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Security.h"
#include "tests/support/win32/WinTestSupport.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hvdlk::win32 {
namespace {

using test::TempFolder;

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    const std::string result = toUtf8(text);
    ::LocalFree(text);
    return result;
}

struct AllowEntry {
    std::string sid; // as "S-1-5-32-544"
    ACCESS_MASK mask;
    BYTE flags;
    bool operator<(const AllowEntry& other) const { return sid < other.sid; }
};

// A file's or folder's owner and access as the system reads them back.
struct Access {
    bool isProtected = false;
    std::string owner;
    std::vector<AllowEntry> allowed;
    std::size_t denied = 0;
};

Access accessOf(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                                &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("GetNamedSecurityInfoW failed with " + std::to_string(error) + ": " + path);
    Access access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.isProtected = (control & SE_DACL_PROTECTED) != 0;
    access.owner = sidText(owner);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ::GetAce(dacl, i, &entry);
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            access.allowed.push_back(
                {sidText(const_cast<DWORD*>(&allowed->SidStart)), allowed->Mask, header->AceFlags});
        } else {
            ++access.denied;
        }
    }
    ::LocalFree(descriptor);
    return access;
}

// The owner and access of a path in the system's text form, for comparing before and after.
std::string securityText(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        throw std::runtime_error("GetNamedSecurityInfoW failed: " + path);
    wchar_t* text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr);
    const std::string result = text ? toUtf8(text) : "";
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return result;
}

const std::string ADMINISTRATORS = "S-1-5-32-544";
const std::string SYSTEM = "S-1-5-18";
const std::string EVERYONE = "S-1-1-0";

// Whether another holder could take the journal's lock now (without waiting for it).
bool lockFree(const std::string& path) {
    Handle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        throw std::runtime_error("cannot open " + path);
    OVERLAPPED at{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
        return false;
    }
    ::UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &at);
    return true;
}

TEST(Win32RecordStore, TheFolderIsMadeForAdministratorsAndSystemOnlyAndWhatIsMadeInsideInheritsIt) {
    TempFolder temp;
    Win32RecordStore store(temp.path());
    const std::string folder = store.folder();
    EXPECT_EQ(folder, temp / "hvDlkConfigTool");
    store.withJournal(folder + "\\journal.log", [](LockedJournal& journal) { journal.append("x"); });
    const Access access = accessOf(folder);
    const Access journal = accessOf(folder + "\\journal.log");

    if (test::underWine()) {
        // Wine keeps no access list: it turns the one a file is made with into the file's Unix mode, and reads back
        // one made up from that mode (SYSTEM, the account it runs as, and Everyone for what the mode gives others).
        // All it can show is that nobody else was let into the folder, where a folder made plainly lets Everyone
        // read; it makes the file inside with a mode of its own, inheriting nothing.
        test::makeFolder(temp / "plain");
        const Access plain = accessOf(temp / "plain");
        EXPECT_TRUE(std::any_of(plain.allowed.begin(), plain.allowed.end(), [](const AllowEntry& entry) {
            return entry.sid == EVERYONE;
        })) << securityText(temp / "plain");
        for (const AllowEntry& entry : access.allowed)
            EXPECT_TRUE(entry.sid == SYSTEM || entry.sid == access.owner) << securityText(folder);
        return;
    }

    EXPECT_TRUE(access.isProtected) << securityText(folder);
    EXPECT_EQ(access.owner, ADMINISTRATORS);
    EXPECT_EQ(access.denied, 0u);
    const std::set<AllowEntry> expected{{ADMINISTRATORS, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
                                        {SYSTEM, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}};
    ASSERT_EQ(access.allowed.size(), 2u) << securityText(folder);
    for (const AllowEntry& entry : access.allowed) {
        const auto found = expected.find(entry);
        ASSERT_NE(found, expected.end()) << entry.sid << " in " << securityText(folder);
        EXPECT_EQ(entry.mask, found->mask) << entry.sid;
        EXPECT_EQ(entry.flags, found->flags) << entry.sid;
    }
    // The journal made inside takes the folder's two entries and nothing else.
    ASSERT_EQ(journal.allowed.size(), 2u) << securityText(folder + "\\journal.log");
    EXPECT_EQ(journal.denied, 0u);
    for (const AllowEntry& entry : journal.allowed) {
        EXPECT_EQ(expected.count(entry), 1u) << entry.sid;
        EXPECT_EQ(entry.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << entry.sid;
        EXPECT_TRUE(entry.flags & INHERITED_ACE) << entry.sid;
    }
}

TEST(Win32RecordStore, WhatIsThereAlreadyIsUsedAsItIsOrRefused) {
    TempFolder temp;
    test::makeFolder(temp / "a\\hvDlkConfigTool");
    test::writeFile(temp / "a\\hvDlkConfigTool\\kept.txt", "kept");
    test::writeFile(temp / "b\\hvDlkConfigTool", "a file");
    const std::string before = securityText(temp / "a\\hvDlkConfigTool");

    Win32RecordStore existing(temp / "a");
    EXPECT_EQ(existing.folder(), temp / "a\\hvDlkConfigTool");
    EXPECT_EQ(securityText(temp / "a\\hvDlkConfigTool"), before);
    EXPECT_EQ(test::readFile(temp / "a\\hvDlkConfigTool\\kept.txt"), "kept");

    Win32RecordStore file(temp / "b");
    EXPECT_THROW(file.folder(), PlatformError);
    Win32RecordStore missingBase(temp / "c\\d");
    try {
        missingBase.folder();
        FAIL() << "a folder was made in a folder that does not exist";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformError::Kind::NotFound) << error.what();
    }
}

TEST(Win32RecordStore, TheFolderIsInTheSystemsProgramData) {
    wchar_t programData[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::string expected = toUtf8(std::wstring_view(programData, length)) + "\\hvDlkConfigTool";
    const bool wasThere = ::GetFileAttributesW(toWide(expected).c_str()) != INVALID_FILE_ATTRIBUTES;

    Win32RecordStore store;
    EXPECT_EQ(store.folder(), expected);
    if (!wasThere)
        ::RemoveDirectoryW(toWide(expected).c_str());
}

TEST(Win32RecordStore, TheJournalIsMadeWhenMissingAndAppendedToAtItsEnd) {
    TempFolder temp;
    Win32RecordStore store(temp.path());
    const std::string path = temp / "journal.log";
    store.withJournal(path, [](LockedJournal& journal) {
        EXPECT_EQ(journal.read(), "");
        journal.append("one\n");
        journal.append("zwei – ü\n");
        EXPECT_EQ(journal.read(), "one\nzwei – ü\n");
    });
    EXPECT_EQ(test::readFile(path), "one\nzwei – ü\n");

    // Appended after what is there, also without reading it first; bigger than one write.
    const std::string big(3 << 20, 'b');
    store.withJournal(path, [&](LockedJournal& journal) { journal.append(big); });
    store.withJournal(path, [&](LockedJournal& journal) { EXPECT_EQ(journal.read(), "one\nzwei – ü\n" + big); });

    EXPECT_THROW(store.withJournal(temp / "missing\\journal.log", [](LockedJournal&) {}), PlatformError);
}

TEST(Win32RecordStore, RemovingAFileThatIsGoneIsNoFailure) {
    TempFolder temp;
    test::writeFile(temp / "old.copy", "x");
    test::makeFolder(temp / "folder");
    Win32RecordStore store(temp.path());

    struct Case {
        std::string path;
        bool fails;
    };
    const Case cases[] = {
        {temp / "old.copy", false},          // there
        {temp / "old.copy", false},          // gone already
        {temp / "missing\\old.copy", false}, // its folder gone as well
        {temp / "folder", true},             // no file
    };
    for (const Case& c : cases) {
        if (c.fails)
            EXPECT_THROW(store.removeFile(c.path), PlatformError) << c.path;
        else
            EXPECT_NO_THROW(store.removeFile(c.path)) << c.path;
    }
    EXPECT_EQ(test::namesIn(temp.path()), std::vector<std::string>{"folder"});
}

TEST(Win32RecordStore, TheJournalIsLockedWhileTheStepRunsAndReleasedHoweverItEnds) {
    TempFolder temp;
    Win32RecordStore store(temp.path());
    const std::string path = temp / "journal.log";
    store.withJournal(path, [&](LockedJournal&) { EXPECT_FALSE(lockFree(path)); });
    EXPECT_TRUE(lockFree(path));

    EXPECT_THROW(store.withJournal(path, [](LockedJournal&) { throw std::runtime_error("step failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(lockFree(path));
}

class Event {
public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void set() { ::SetEvent(handle_.get()); }
    void wait() { ::WaitForSingleObject(handle_.get(), INFINITE); }

private:
    Handle handle_;
};

// A holder that comes while another holds the journal waits for it: its step sees the other's whole record, and
// its own never lands inside it. The first holder goes on appending only once the second has set out, so that a
// second holder that did not wait would land inside.
TEST(Win32RecordStore, TwoHoldersNeverInterleave) {
    TempFolder temp;
    Win32RecordStore first(temp.path());
    Win32RecordStore second(temp.path());
    const std::string path = temp / "journal.log";
    std::string expected;
    for (int round = 0; round < 5; ++round) {
        const std::string firstRecord = "first " + std::to_string(round) + ": begin\nmiddle\nend\n";
        const std::string secondRecord = "second " + std::to_string(round) + "\n";
        Event holding, secondSetOut;
        std::string secondSaw;
        std::thread firstHolder([&] {
            first.withJournal(path, [&](LockedJournal& journal) {
                journal.append("first " + std::to_string(round) + ": begin\n");
                holding.set();
                secondSetOut.wait();
                journal.append("middle\n");
                journal.append("end\n");
            });
        });
        holding.wait();
        std::thread secondHolder([&] {
            secondSetOut.set();
            second.withJournal(path, [&](LockedJournal& journal) {
                secondSaw = journal.read();
                journal.append(secondRecord);
            });
        });
        firstHolder.join();
        secondHolder.join();

        expected += firstRecord;
        EXPECT_EQ(secondSaw, expected) << "round " << round;
        expected += secondRecord;
        ASSERT_EQ(test::readFile(path), expected) << "round " << round;
    }
}

} // namespace
} // namespace hvdlk::win32

namespace hvdlk::win32 {
namespace {

// A descriptor owned by Administrators whose list is null, which gives everyone every right. Made by hand: Wine
// reads "D:NO_ACCESS_CONTROL" as an empty list, where Windows makes a null one.
struct NullListDescriptor {
    NullListDescriptor() {
        ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        DWORD size = sizeof administrators;
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
        ::SetSecurityDescriptorOwner(&descriptor, administrators, FALSE);
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    }
    SECURITY_DESCRIPTOR descriptor{};
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
};

TEST(Win32RecordsAccess, ANullListGivesEveryoneAccess) {
    NullListDescriptor nullList;
    EXPECT_NE(recordsAccessProblem(&nullList.descriptor).find("no access list"), std::string::npos);
    EXPECT_NE(othersWhoMayWrite(&nullList.descriptor).find("everyone"), std::string::npos);
}

// The decisions on a folder's access, tried on descriptors made from SDDL: Wine keeps no access lists of its own,
// but it reads these.
TEST(Win32RecordsAccess, TheRecordsFolderIsTrustedOnlyAsTheToolMakesIt) {
    struct Case {
        const wchar_t* sddl;
        const char* problem; // a part of the problem's text; "" for none
    };
    const Case cases[] = {
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", ""},
        {L"O:SYD:P(A;OICI;FA;;;SY)", ""},
        {L"O:BAD:P(D;OICI;FA;;;BU)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", ""},
        {L"O:BUD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", "it is owned by"},
        {L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)", "S-1-5-21-1-2-3-1001"},
        {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", "takes entries from the folder above"},
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", "S-1-5-32-545"},
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)", "S-1-3-0"},
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", "S-1-1-0"},
        {L"O:BA", "no access list"},
    };
    for (const Case& c : cases) {
        const SecurityDescriptor descriptor(c.sddl);
        const std::string problem = recordsAccessProblem(descriptor.get());
        if (*c.problem == 0) {
            EXPECT_EQ(problem, "") << toUtf8(c.sddl);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << toUtf8(c.sddl) << ": " << problem;
        }
    }
}

TEST(Win32RecordsAccess, OnlyAdministratorsSystemAndTrustedInstallerMayChangeTheProgramsFolder) {
    const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // Program Files as Windows sets it up, and a folder an ordinary user made under C:\ (its owner, with the
    // right to add folders that Users have there).
    const std::wstring programFiles =
        L"O:" + installer + L"D:P(A;;FA;;;" + installer + L")(A;CIIO;GA;;;" + installer +
        L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
        L"(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)";
    struct Case {
        std::wstring sddl;
        std::vector<std::string> who; // parts of the text; none: nobody else
    };
    const std::vector<Case> cases{
        {programFiles, {}},
        {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)", {}},
        {L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
         {"S-1-5-21-1-2-3-1001"}},
        {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;CI;LC;;;BU)(A;CIIO;DC;;;BU)", {"S-1-5-32-545"}},
        {L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", {"S-1-5-11"}},
        {L"O:BAD:(A;OICI;FA;;;BA)(A;;WD;;;BU)", {"S-1-5-32-545"}},
    };
    for (const Case& c : cases) {
        const SecurityDescriptor descriptor(c.sddl.c_str());
        const std::string who = othersWhoMayWrite(descriptor.get());
        if (c.who.empty()) {
            EXPECT_EQ(who, "") << toUtf8(c.sddl);
        }
        for (const std::string& part : c.who)
            EXPECT_NE(who.find(part), std::string::npos) << toUtf8(c.sddl) << ": " << who;
    }
}

} // namespace
} // namespace hvdlk::win32
