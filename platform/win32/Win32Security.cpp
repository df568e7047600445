/*
 * Judges who owns and who can reach a folder, given its Windows security descriptor, and words the
 * answer for people. Both checks read the owner and then the access list, turn SIDs into text to
 * compare them with a few accepted accounts, and name whatever is left over. The stricter check
 * accepts no grant outside Administrators and SYSTEM, while the other looks only for rights that
 * change things and also accepts TrustedInstaller. An empty result means nothing was found, and
 * the records store uses its folder only on that answer.
 */
#include "platform/win32/Win32Security.h"

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

#include <sddl.h>

#include <vector>

namespace hvdlk::win32 {

namespace {

// Well-known SIDs by their text: Administrators, SYSTEM, TrustedInstaller.
const wchar_t* const ADMINISTRATORS = L"S-1-5-32-544";
const wchar_t* const LOCAL_SYSTEM = L"S-1-5-18";
const wchar_t* const TRUSTED_INSTALLER = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A SID that cannot be converted becomes "?", which equals none of the known texts, so it counts
// as a stranger. The system allocates the text, hence the copy before LocalFree.
std::wstring sidString(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return L"?";
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

bool isOneOf(PSID sid, std::initializer_list<const wchar_t*> texts) {
    const std::wstring text = sidString(sid);
    for (const wchar_t* known : texts)
        if (text == known)
            return true;
    return false;
}

// The access entries of the descriptor's list that give access: their SID, rights and flags.
struct Grant {
    // Points into the access list itself, so a Grant must not outlive the descriptor it came from.
    // Null for an object entry.
    PSID sid;
    ACCESS_MASK mask;
    BYTE flags;
};

// Deny entries are left out and not subtracted, so an account that is both allowed and denied
// still shows up as having a grant. A null list yields no grants, although to Windows it means
// full access for everyone; callers must handle that case first.
std::vector<Grant> grantsOf(PACL list) {
    std::vector<Grant> grants;
    for (DWORD index = 0; list && index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(list, index, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Of the allowing kinds, the plain one is all a file system list holds; an object or callback entry here
        // is counted as a grant too, whoever it names.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            // Plain and callback entries both keep the mask and the SID at the same place, so one
            // cast serves the two.
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            grants.push_back({&allowed->SidStart, allowed->Mask, header->AceFlags});
        } else if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE) {
            // In an object entry the SID's position depends on which optional GUIDs are present,
            // so it is not read; the null SID makes both checks treat the holder as a stranger.
            grants.push_back({nullptr, static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(entry)->Mask, header->AceFlags});
        }
    }
    return grants;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace

SecurityDescriptor::SecurityDescriptor(const wchar_t* sddl) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr))
        throw systemError(::GetLastError(), "a security descriptor");
}

// The pointers that callers take out of the descriptor, such as owner and list, end with this
// object.
SecurityDescriptor::~SecurityDescriptor() {
    ::LocalFree(descriptor_);
}

std::string accountOf(PSID sid) {
    if (!sid)
        return "an object entry";
    const std::string text = toUtf8(sidString(sid));
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    // An account that no longer resolves, for example a deleted one, is still reported by its bare
    // SID.
    if (!::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return text;
    // Some well-known accounts have no domain: Everyone gives "Everyone (S-1-1-0)", without a
    // leading backslash.
    const std::wstring account = domainSize > 0 && domain[0] ? std::wstring(domain) + L"\\" + name : name;
    return toUtf8(account) + " (" + text + ")";
}

std::string recordsAccessProblem(PSECURITY_DESCRIPTOR descriptor) {
    std::vector<std::string> problems;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !owner)
        problems.push_back("it has no owner");
    else if (!isOneOf(owner, {ADMINISTRATORS, LOCAL_SYSTEM}))
        problems.push_back("it is owned by " + accountOf(owner));
    BOOL present = FALSE;
    PACL list = nullptr;
    BOOL listDefaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &listDefaulted) || !present || !list) {
        problems.push_back("it has no access list, which gives everyone full access");
    } else {
        if (::GetSecurityDescriptorControl(descriptor, &control, &revision) && !(control & SE_DACL_PROTECTED))
            problems.push_back("its access list takes entries from the folder above it");
        std::vector<std::string> others;
        // Neither the mask nor the flags matter here: even a read-only or inherit-only entry for
        // someone else is a problem.
        for (const Grant& grant : grantsOf(list))
            if (!grant.sid || !isOneOf(grant.sid, {ADMINISTRATORS, LOCAL_SYSTEM}))
                others.push_back(accountOf(grant.sid));
        if (!others.empty())
            problems.push_back("it gives access to " + joined(others));
    }
    std::string text;
    // Three problems read "a, b and c", two read "a and b".
    for (std::size_t i = 0; i < problems.size(); ++i)
        text += (i == 0 ? "" : i + 1 == problems.size() ? " and " : ", ") + problems[i];
    return text;
}

std::string othersWhoMayWrite(PSECURITY_DESCRIPTOR descriptor) {
    std::vector<std::string> who;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    // An owner may always change the access list.
    if (::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) && owner &&
        !isOneOf(owner, {ADMINISTRATORS, LOCAL_SYSTEM, TRUSTED_INSTALLER}))
        who.push_back(accountOf(owner) + ", its owner");
    BOOL present = FALSE;
    PACL list = nullptr;
    BOOL listDefaulted = FALSE;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &listDefaulted) || !present || !list) {
        who.push_back("everyone (the folder has no access list)");
        return joined(who);
    }
    // Rights that let a file be added, replaced or removed there, or the access changed.
    constexpr ACCESS_MASK WRITING = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    for (const Grant& grant : grantsOf(list)) {
        // An entry only for what is made inside gives nothing on the folder itself.
        if (grant.flags & INHERIT_ONLY_ACE)
            continue;
        // Plain read and execute access (0x1200A9) shares no bit with WRITING and is passed over.
        if ((grant.mask & WRITING) == 0)
            continue;
        if (grant.sid && isOneOf(grant.sid, {ADMINISTRATORS, LOCAL_SYSTEM, TRUSTED_INSTALLER}))
            continue;
        const std::string account = accountOf(grant.sid);
        bool listed = false;
        for (const std::string& already : who)
            listed = listed || already.rfind(account, 0) == 0;
        if (!listed)
            who.push_back(account);
    }
    return joined(who);
}

// Detected by an export that Wine adds to its ntdll. The module is already loaded in every process
// and GetModuleHandleW takes no reference, so there is nothing to release.
bool runsUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace hvdlk::win32
