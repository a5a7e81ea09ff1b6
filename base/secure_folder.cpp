/*
 * Makes folders with an administrators-only descriptor given at creation, and reads a folder's
 * owner and DACL to tell whether anyone other than Administrators, SYSTEM or TrustedInstaller may
 * change it or rename within it. InspectWithRights walks the DACL through ReadGrant and
 * IsTrustedSid under one of two right sets: the full change rights for a place itself, the rename
 * rights for the folders on its way. InspectPlace walks from the drive root down to a folder,
 * opening each level relative to the handle of the one above and judging each in turn. A swappable
 * reader lets tests supply descriptors as SDDL, and FolderDescriptorsAreKept probes once whether
 * the system keeps descriptors at all, which decides whether InspectPlace judges anything.
 */
#include "base/secure_folder.h"
#include <windows.h>
#include <sddl.h>
#include <vector>
#include "base/log.h"
#include "base/paths.h"
#include "base/removal_walker.h"
#include "platform/handles.h"
#include "platform/no_follow.h"
#include <objbase.h>
#include <cwchar>
#include <cwctype>

const wchar_t kAdminOnlyFolderSddl[] = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// On failure returns null with the conversion's last error left in place, which
// CreateAdminOnlyFolder logs and passes on.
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
        // The error is saved before Log runs and set again before each return, so the caller reads
        // the failure of the conversion or of CreateDirectoryW, not one left by logging or
        // LocalFree.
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

// Administrators and SYSTEM are matched by well-known type, TrustedInstaller by comparing with a
// SID built from text on each call. A null or malformed SID, or a failed conversion, counts as not
// trusted.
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
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
// Rights over a folder on the way that let a holder rename it or a child, or grant themselves so.
constexpr ACCESS_MASK kRenameRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Only GENERIC_ALL and GENERIC_WRITE are expanded: the file mappings of GENERIC_READ and
// GENERIC_EXECUTE hold none of the change or rename rights, so leaving them unmapped changes no
// verdict.
ACCESS_MASK MapGeneric(ACCESS_MASK mask) {
    if (mask & GENERIC_ALL) mask |= FILE_ALL_ACCESS;
    if (mask & GENERIC_WRITE) mask |= FILE_GENERIC_WRITE;
    return mask;
}

// Gives "?" when the SID cannot be turned into text.
std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out = text;
    ::LocalFree(text);
    return out;
}

// What one ACE grants: its mask and SID, or (`unknown`) a type whose layout this program does not
// know, which is taken as granting everything to someone.
struct Grant {
    bool grants = false;
    bool unknown = false;
    ACCESS_MASK mask = 0;
    PSID sid = nullptr;
};

// The ACE is read by its header type. For object ACEs the SID's place depends on which GUIDs the
// flags mark present: with neither it starts where ObjectType would be, with both 32 bytes further
// on. A SID that would run past AceSize, or is not valid, marks the grant unknown, so it is judged
// as granting to someone untrusted.
Grant ReadGrant(void* raw) {
    auto* header = static_cast<ACE_HEADER*>(raw);
    Grant g;
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {  // same layout: mask, then the SID
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            g.grants = true;
            g.mask = ace->Mask;
            g.sid = &ace->SidStart;
            return g;
        }
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {  // mask, flags, the GUIDs present, the SID
            auto* ace = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw);
            BYTE* at = reinterpret_cast<BYTE*>(&ace->ObjectType);
            if (ace->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
            if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
            g.grants = true;
            g.mask = ace->Mask;
            g.sid = reinterpret_cast<PSID>(at);
            if (at + sizeof(SID) > static_cast<BYTE*>(raw) + header->AceSize || !::IsValidSid(g.sid)) g.unknown = true;
            return g;
        }
        // Deny, audit, alarm, label, attribute, policy, trust and filter entries grant nothing.
        case ACCESS_DENIED_ACE_TYPE:
        case SYSTEM_AUDIT_ACE_TYPE:
        case SYSTEM_ALARM_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
        case SYSTEM_ALARM_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
        case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
        case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
        case 0x12:  // SYSTEM_RESOURCE_ATTRIBUTE_ACE_TYPE
        case 0x13:  // SYSTEM_SCOPED_POLICY_ID_ACE_TYPE
        case 0x14:  // SYSTEM_PROCESS_TRUST_LABEL_ACE_TYPE
        case 0x15:  // SYSTEM_ACCESS_FILTER_ACE_TYPE
            // Deny entries are not subtracted from anything: each allow entry is judged on its
            // own, whatever a deny entry before it takes away.
            return g;
        default:  // a compound entry or a type of a later system: it may grant anything
            g.grants = true;
            g.unknown = true;
            g.mask = GENERIC_ALL;
            return g;
    }
}

// Fills the guard in stages: readable once both owner and DACL are read, then ownerTrusted, then
// othersMayChange from the first ACE that is unknown or grants any of `rights` to an untrusted
// SID. A failed read leaves every flag false, which OnlyAdminsMayChange and GuardProblem treat as
// unreadable. An untrusted owner's SID goes into `who` first, so it is the one reported over a
// granting ACE.
FolderGuard InspectWithRights(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights) {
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
    // `who` becomes the SDDL alias for Everyone here, replacing an untrusted owner's SID set just
    // above.
    if (!present || !dacl) {  // no DACL: everyone may do everything
        guard.othersMayChange = true;
        guard.who = L"WD";
        return guard;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        // An ACE that cannot be fetched is skipped, not counted as a grant.
        if (!::GetAce(dacl, i, &raw)) continue;
        auto* header = static_cast<ACE_HEADER*>(raw);
        // An ACE only for what the folder holds says nothing of the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        Grant grant = ReadGrant(raw);
        if (!grant.grants) continue;
        // Example: an allow ACE for a user's SID with GENERIC_READ maps to no right in
        // kChangeRights and is passed over; the same ACE with GENERIC_WRITE maps to
        // FILE_WRITE_DATA and sets othersMayChange.
        if (!grant.unknown && (IsTrustedSid(grant.sid) || !(MapGeneric(grant.mask) & rights))) continue;
        guard.othersMayChange = true;
        if (guard.who.empty())
            guard.who = grant.unknown ? L"an entry of type " + std::to_wstring(header->AceType) : SidText(grant.sid);
        // Stops at the first such entry, so only one SID or type is ever named.
        break;
    }
    return guard;
}

// A null or unparsable SDDL gives the default guard, which reads as unreadable.
FolderGuard InspectSddlWithRights(const wchar_t* sddl, ACCESS_MASK rights) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return FolderGuard();
    FolderGuard guard = InspectWithRights(descriptor, rights);
    ::LocalFree(descriptor);
    return guard;
}

// The first call only learns the size needed; a size of zero or a failed second call gives an
// empty buffer, which callers turn into an unreadable guard.
std::vector<BYTE> ReadDescriptor(HANDLE folder) {
    DWORD need = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::GetKernelObjectSecurity(folder, what, nullptr, 0, &need);
    if (!need) return {};
    std::vector<BYTE> buffer(need);
    if (!::GetKernelObjectSecurity(folder, what, buffer.data(), need, &need)) return {};
    return buffer;
}

// Null unless a test has put in a reader through SetDescriptorReader.
DescriptorReader g_descriptorReader = nullptr;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder's guard under `rights`, from the test reader or from the open handle.
FolderGuard InspectOpenFolder(HANDLE folder, const std::wstring& path, ACCESS_MASK rights) {
    if (g_descriptorReader) {
        std::wstring sddl = g_descriptorReader(path);
        if (!sddl.empty()) return InspectSddlWithRights(sddl.c_str(), rights);
    }
    std::vector<BYTE> descriptor = ReadDescriptor(folder);
    return descriptor.empty() ? FolderGuard() : InspectWithRights(descriptor.data(), rights);
}

// Checks run in the order of OnlyAdminsMayChange's conditions, so the first unmet one is named; an
// empty result means the folder passes. `ancestor` changes only the wording.
std::wstring GuardProblem(const FolderGuard& guard, bool ancestor) {
    if (!guard.readable) return L"its descriptor cannot be read";
    if (!guard.ownerTrusted) return L"not owned by Administrators or SYSTEM (" + guard.who + L")";
    if (guard.othersMayChange)
        return std::wstring(ancestor ? L"others may rename what lies in it" : L"others may change it") + L" (" +
               guard.who + L")";
    return std::wstring();
}

}  // namespace

FolderGuard InspectFolderDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    return InspectWithRights(descriptor, kChangeRights);
}

FolderGuard InspectFolderSddl(const wchar_t* sddl) { return InspectSddlWithRights(sddl, kChangeRights); }

FolderGuard InspectAncestorDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    return InspectWithRights(descriptor, kRenameRights);
}

FolderGuard InspectAncestorSddl(const wchar_t* sddl) { return InspectSddlWithRights(sddl, kRenameRights); }

FolderGuard InspectFolder(HANDLE folder) {
    std::vector<BYTE> descriptor = ReadDescriptor(folder);
    return descriptor.empty() ? FolderGuard() : InspectWithRights(descriptor.data(), kChangeRights);
}

DescriptorReader SetDescriptorReader(DescriptorReader reader) {
    DescriptorReader previous = g_descriptorReader;
    g_descriptorReader = reader;
    return previous;
}

PlaceVerdict InspectPlace(const std::wstring& folder, const std::wstring& from) {
    PlaceVerdict verdict;
    std::wstring plain = platform::PlainPath(folder);
    while (plain.size() > 3 && plain.back() == L'\\') plain.pop_back();
    std::wstring base = platform::PlainPath(from);
    while (base.size() > 3 && base.back() == L'\\') base.pop_back();
    const bool drive = plain.size() >= 3 && std::iswalpha(plain[0]) && plain[1] == L':' && plain[2] == L'\\';
    // Only drive-letter paths written with backslashes pass, and none with a segment
    // platform::HasTrimmedSegment flags.
    if (!drive || plain.find(L'/') != std::wstring::npos || platform::HasTrimmedSegment(plain)) {
        verdict.why = plain + L": not a plain path on a local drive";
        return verdict;
    }
    // Example: with base "C:\Program Files", "C:\Program Files\App" is below it; "C:\Program
    // FilesX" fails because the character after the prefix must be a backslash, and the base
    // itself fails because it must be longer.
    if (!base.empty() && !(plain.size() > base.size() && !_wcsnicmp(plain.c_str(), base.c_str(), base.size()) &&
                           plain[base.size()] == L'\\')) {
        verdict.why = plain + L": not below " + base;
        return verdict;
    }
    // With no test reader on a system that does not keep descriptors, nothing is opened: the
    // verdict is protected and marked unknowable.
    if (!g_descriptorReader && !FolderDescriptorsAreKept()) {
        verdict.isProtected = true;
        verdict.unknowable = true;
        return verdict;
    }
    // From the drive root down, each folder opened from the one above it.
    std::vector<std::wstring> names;
    // Splits what follows the drive root into names, skipping empty segments left by doubled
    // backslashes.
    for (size_t at = 3; at < plain.size();) {
        size_t end = plain.find(L'\\', at);
        if (end == std::wstring::npos) end = plain.size();
        if (end > at) names.push_back(plain.substr(at, end - at));
        at = end + 1;
    }
    const size_t judgedFrom = base.empty() ? 0 : base.size();
    std::wstring path = plain.substr(0, 3);
    NTSTATUS status = 0;
    // The root is opened by its NT name; each later level is opened by name relative to the handle
    // of the level above, so every step is resolved from the folder already checked.
    platform::UniqueFile current(removal::OpenRelative(nullptr, L"\\??\\" + path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                       kShareAll, true, &status));
    for (size_t i = 0; i <= names.size(); ++i) {
        // A failed open of the previous step shows up here, reported under the path it was meant
        // to have; `status` is not consulted.
        if (!current) {
            verdict.why = path + L": cannot be opened";
            return verdict;
        }
        DWORD own = platform::HandleAttributes(current.get(), path);
        // A folder whose attributes cannot be read is reported as a link too, and ends the walk.
        if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) || platform::IsLinkEntry(path)) {
            verdict.why = path + L": a link";
            return verdict;
        }
        // Example with no `from`, for "C:\Program Files\App": "C:\" and "C:\Program Files" are
        // judged with the rename rights, "C:\Program Files\App" with the change rights. With
        // `from` "C:\Program Files" (16 characters), the first two are skipped and only "App" is
        // judged, in full.
        const bool place = i == names.size();
        const bool inFull = place || (judgedFrom && path.size() > judgedFrom);
        if (!judgedFrom || path.size() > judgedFrom) {
            FolderGuard guard = InspectOpenFolder(current.get(), path, inFull ? kChangeRights : kRenameRights);
            std::wstring problem = GuardProblem(guard, !inFull);
            if (!problem.empty()) {
                verdict.why = path + L": " + problem;
                return verdict;
            }
        }
        if (place) break;
        path = JoinPath(path, names[i].c_str());
        current.reset(removal::OpenRelative(current.get(), names[i], READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                            true, &status));
    }
    verdict.isProtected = true;
    return verdict;
}

// Probed once in a static initialiser and cached for the process. Every setup failure (no temp
// folder, no GUID, no descriptor, no folder made) answers true, so descriptors are then judged as
// they read. The probe name comes from the GUID's first three fields; the folder is reopened by
// name, inspected with the change rights and then removed. If it cannot be reopened, the answer
// stays true.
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
