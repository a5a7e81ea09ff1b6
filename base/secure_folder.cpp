#include "base/secure_folder.h"
#include <windows.h>
#include <sddl.h>
#include <vector>
#include "base/log.h"
#include "base/paths.h"
#include <objbase.h>
#include <cwchar>

const wchar_t kAdminOnlyFolderSddl[] = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

PSECURITY_DESCRIPTOR NewAdminOnlyFolderDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr))
        return nullptr;
    return descriptor;
}

bool CreateAdminOnlyFolder(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
    if (!descriptor) {
        DWORD error = ::GetLastError();
        Log(L"create folder %s failed: no descriptor, error=%lu", path.c_str(), error);
        ::SetLastError(error);
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // Given at creation: there is no moment in which the folder carries %TEMP%'s entries.
    BOOL created = ::CreateDirectoryW(path.c_str(), &attributes);
    DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
    ::LocalFree(descriptor);
    if (created)
        Log(L"create folder %s with %s", path.c_str(), kAdminOnlyFolderSddl);
    else
        Log(L"create folder %s failed, error=%lu", path.c_str(), error);
    ::SetLastError(error);
    return created != FALSE;
}

namespace {

bool IsTrustedSid(PSID sid) {
    if (!sid || !::IsValidSid(sid)) return false;
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    // NT SERVICE\TrustedInstaller: S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464.
    PSID installer = nullptr;
    bool trusted = false;
    if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
        trusted = ::EqualSid(sid, installer) != FALSE;
        ::LocalFree(installer);
    }
    return trusted;
}

// Rights that let a holder change what lies in the folder or who may: write or append (create
// files and folders), delete children or the folder itself, write attributes, take ownership,
// change the DACL. Generic rights are mapped as the file system maps them.
bool MayChange(ACCESS_MASK mask) {
    if (mask & (GENERIC_ALL | GENERIC_WRITE)) return true;
    constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
    return (mask & kChanging) != 0;
}

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    ::LocalFree(text);
    return out;
}

}  // namespace

FolderGuard InspectFolderDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    FolderGuard guard;
    if (!descriptor || !::IsValidSecurityDescriptor(descriptor)) return guard;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return guard;
    guard.readable = true;
    guard.ownerTrusted = IsTrustedSid(owner);
    if (!guard.ownerTrusted && owner) guard.who = SidText(owner);
    if (!present || !dacl) {  // no DACL: everyone may do everything
        guard.othersMayChange = true;
        guard.who = L"WD";
        return guard;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw)) continue;
        auto* header = static_cast<ACE_HEADER*>(raw);
        // An ACE only for what the folder holds says nothing of the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // deny and audit entries grant nothing
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        PSID sid = &ace->SidStart;
        if (IsTrustedSid(sid) || !MayChange(ace->Mask)) continue;
        guard.othersMayChange = true;
        if (guard.who.empty()) guard.who = SidText(sid);
        break;
    }
    return guard;
}

FolderGuard InspectFolderSddl(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return FolderGuard();
    FolderGuard guard = InspectFolderDescriptor(descriptor);
    ::LocalFree(descriptor);
    return guard;
}

FolderGuard InspectFolder(HANDLE folder) {
    DWORD need = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::GetKernelObjectSecurity(folder, what, nullptr, 0, &need);
    if (!need) return FolderGuard();
    std::vector<BYTE> buffer(need);
    if (!::GetKernelObjectSecurity(folder, what, buffer.data(), need, &need)) return FolderGuard();
    return InspectFolderDescriptor(buffer.data());
}

bool FolderDescriptorsAreKept() {
    static const bool kept = [] {
        std::wstring parent = MachineTempFolder();
        GUID g{};
        if (parent.empty() || FAILED(::CoCreateGuid(&g))) return true;
        wchar_t name[64];
        _snwprintf(name, 63, L"probe-%08lX%04X%04X.tmp", static_cast<unsigned long>(g.Data1), g.Data2, g.Data3);
        name[63] = 0;
        std::wstring probe = JoinPath(parent, name);
        PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
        if (!descriptor) return true;
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        BOOL created = ::CreateDirectoryW(probe.c_str(), &attributes);
        ::LocalFree(descriptor);
        if (!created) return true;  // cannot tell: judge descriptors as they read
        HANDLE folder = ::CreateFileW(probe.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        bool same = true;
        if (folder != INVALID_HANDLE_VALUE) {
            same = OnlyAdminsMayChange(InspectFolder(folder));
            ::CloseHandle(folder);
        }
        ::RemoveDirectoryW(probe.c_str());
        return same;
    }();
    return kept;
}
