#pragma once

// Reading access lists: who owns a folder and who else may reach it, for the folders the tool trusts (its records)
// and runs from (its program folder). The decisions take a security descriptor, so that they can be tried on
// descriptors made from SDDL texts.

#include <windows.h>

#include <string>

namespace hvdlk::win32 {

// A security descriptor made from an SDDL text, freed with it. Throws PlatformError for a text Windows refuses.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const wchar_t* sddl);
    ~SecurityDescriptor();
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// "BUILTIN\Users (S-1-5-32-545)", or the SID alone when it names no account here.
std::string accountOf(PSID sid);

// What keeps the descriptor from being the records folder's, in words; empty when it is: owned by Administrators or
// SYSTEM, with a protected access list whose entries give access to Administrators and SYSTEM only.
std::string recordsAccessProblem(PSECURITY_DESCRIPTOR descriptor);

// Who besides Administrators, SYSTEM and TrustedInstaller may write, create or delete in a folder of this descriptor
// (its owner, who may change its access, among them), in words; empty when nobody else may.
std::string othersWhoMayWrite(PSECURITY_DESCRIPTOR descriptor);

// Wine keeps no access lists (it makes up owner and entries from the Unix file), so what it tells of a folder's
// access says nothing: the checks that read them are left out there, and the tests try their decisions on
// descriptors made from SDDL. Windows' own ntdll has no wine_get_version.
bool runsUnderWine();

} // namespace hvdlk::win32
