/*
 * Tests how folders are given security descriptors and how those descriptors are judged.
 * NewAdminOnlyFolderDescriptor and CreateAdminOnlyFolder make folders that only administrators and
 * the system control, and the creation is logged with its SDDL. InspectFolder*, InspectAncestor*
 * and OnlyAdminsMayChange decide whether anyone else may change a folder, with a stricter rule for
 * the place itself than for folders on its way. InspectPlace applies both rules along a path and
 * reads descriptors through a reader that the last test swaps for a map of given SDDL strings.
 * Wine keeps no folder descriptors, so most rules are checked on descriptors built as data.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <cstring>
#include <string>
#include "base/log.h"
#include "base/secure_folder.h"
#include "tests/support/junction_seam.h"
#include "tests/support/test_support.h"
#include <map>

using namespace testing_support;

namespace {

// Builds the well-known SID into a local buffer and compares. A null SID gives false before
// anything is built.
bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    // A null domain is enough here because both types compared are builtin or system SIDs, which
    // belong to no domain.
    return sid && ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Wine accepts a folder's descriptor but does not store it, so the descriptor is checked as the
// data the folders are created with.
TEST(AdminOnlyDescriptor, OwnerEntriesProtectionAndInheritance) {
    // The test frees the descriptor with LocalFree at its end, as it does the SDDL text.
    PSECURITY_DESCRIPTOR sd = NewAdminOnlyFolderDescriptor();
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(::IsValidSecurityDescriptor(sd));

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_TRUE(SidIs(owner, WinBuiltinAdministratorsSid));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the parent's (the user's) entries must not come in";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    // Exactly two entries, in a fixed order: the loop matches entry i against holders[i], so
    // administrators must come first and the system second.
    ASSERT_EQ(dacl->AceCount, 2);
    const WELL_KNOWN_SID_TYPE holders[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        // Both inherit flags must be set, so new files and new subfolders each receive the entry.
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "inherited by files and subfolders, entry " << i;
        // Inherit-only must be clear, or the entry would reach the children but not apply to the
        // folder itself.
        EXPECT_EQ(ace->Header.AceFlags & INHERIT_ONLY_ACE, 0) << i;
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
        EXPECT_TRUE(SidIs(&ace->SidStart, holders[i])) << i;
    }

    // The same descriptor written back is the SDDL the log names.
    LPWSTR text = nullptr;
    // Only the owner and DACL sections are asked for, so the comparison with kAdminOnlyFolderSddl
    // covers exactly those two parts.
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_STREQ(text, kAdminOnlyFolderSddl);
    ::LocalFree(text);
    ::LocalFree(sd);
}

TEST(AdminOnlyFolder, CreatesNewNamesOnlyAndLogsTheDescriptor) {
    TempDir dir;
    // The log goes into the test's own folder so that its text can be read back further down.
    CSmartLogger::Get().SetPath(dir / L"test.log");
    const std::wstring fresh = dir / L"fresh";
    EXPECT_TRUE(CreateAdminOnlyFolder(fresh));
    EXPECT_TRUE(::GetFileAttributesW(fresh.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // A name that exists, folder or file, is never taken over.
    const std::wstring planted = dir / L"planted";
    ASSERT_TRUE(WriteFileBytes(planted, "x"));
    // By this point fresh exists as a folder and planted as a file. Both must fail with
    // ERROR_ALREADY_EXISTS rather than be reused or have their descriptor changed.
    for (const std::wstring& taken : {fresh, planted}) {
        EXPECT_FALSE(CreateAdminOnlyFolder(taken));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    CSmartLogger::Get().SetPath(std::wstring());
    std::string log = ReadFileBytes(dir / L"test.log");
    // Each wide character is narrowed to one byte. This holds because SDDL text is plain ASCII.
    std::string sddl(kAdminOnlyFolderSddl, kAdminOnlyFolderSddl + wcslen(kAdminOnlyFolderSddl));
    EXPECT_NE(log.find("create folder "), std::string::npos) << log;
    // The log line runs "create folder <path> with <sddl>", so the path's last part, fresh, comes
    // right before " with ".
    EXPECT_NE(log.find("fresh with " + sddl + "\r\n"), std::string::npos) << log;
    // 183 is ERROR_ALREADY_EXISTS. A failure is logged as the path followed by "failed, error="
    // and the code.
    EXPECT_NE(log.find("planted failed, error=183\r\n"), std::string::npos) << log;
}

}  // namespace

namespace {

// what labels the case in failure output; onlyAdmins is the verdict the SDDL should get.
struct GuardCase {
    const char* what;
    const wchar_t* sddl;
    bool onlyAdmins;
};

// Who may change a folder the run loads code from or names at the next boot. Wine keeps no file
// descriptors, so the rule is checked on descriptors as data.
TEST(FolderGuard, OnlyAdministratorsSystemAndTrustedInstallerMayChangeIt) {
    // Entries that grant nothing on the folder itself do not count. For example, OICIIO is
    // inherit-only and a D entry denies, so both cases stay true even though users are named.
    const GuardCase cases[] = {
        {"Program Files as Windows ships it",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
         L"D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICIIO;GA;;;CO)"
         L"(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
         L"(A;OICIIO;GXGR;;;BU)",
         true},
        {"the run's own folders", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1000D:PAI(A;OICI;FA;;;BA)", false},
        {"users may create files in it", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1200ab;;;BU)", false},
        {"authenticated users may modify it (a drive root's default)",
         L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
        {"everyone may delete children", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;DC;;;WD)", false},
        {"a user may change its DACL", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;WD;;;S-1-5-21-1-2-3-1000)", false},
        {"a user may take ownership", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;WO;;;S-1-5-21-1-2-3-1000)", false},
        {"generic write for users", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;GW;;;BU)", false},
        {"users' write only for what it holds", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true},
        {"a deny entry grants nothing", L"O:BAD:PAI(A;OICI;FA;;;BA)(D;;FA;;;BU)", true},
        {"read and execute for everyone", L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)", true},
    };
    // Every SDDL here parses, so readable must be true; only the verdict differs from case to
    // case.
    for (const GuardCase& c : cases) {
        FolderGuard guard = InspectFolderSddl(c.sddl);
        EXPECT_TRUE(guard.readable) << c.what;
        EXPECT_EQ(OnlyAdminsMayChange(guard), c.onlyAdmins) << c.what;
        if (!c.onlyAdmins) {
            // A refusal must always name who may change the folder, so a false verdict never comes
            // without a reason.
            EXPECT_FALSE(guard.who.empty()) << c.what;
        }
    }
    // Text that does not parse must give false, never a verdict of admins only.
    EXPECT_FALSE(OnlyAdminsMayChange(InspectFolderSddl(L"not a descriptor")));

    // A null DACL lets everyone do everything (made by hand: Wine's SDDL parser gives an empty one).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, admins, FALSE));
    // Present but null is a null DACL, which grants everyone everything. An empty DACL would grant
    // nothing, which is why the descriptor is built here by hand.
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(OnlyAdminsMayChange(InspectFolderDescriptor(&open)));
}

// Wine makes every folder's descriptor up from its Unix mode: owned by the user, whatever it was
// given. The probe says so; on Windows it reads back what it gave.
TEST(FolderGuard, TheProbeSeesWhetherDescriptorsAreKept) {
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // The probe lives under the Windows folder's Temp. The RemoveDirectoryW before creation clears
    // a probe left by an earlier run, so CreateDirectoryW can succeed.
    std::wstring probe = std::wstring(windows) + L"\\Temp\\guard-probe.tmp";
    PSECURITY_DESCRIPTOR sd = NewAdminOnlyFolderDescriptor();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd, FALSE};
    ::RemoveDirectoryW(probe.c_str());
    ASSERT_TRUE(::CreateDirectoryW(probe.c_str(), &attributes));
    ::LocalFree(sd);
    // READ_CONTROL is the only access needed to read the descriptor back.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
    HANDLE folder = ::CreateFileW(probe.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    bool readsBack = OnlyAdminsMayChange(InspectFolder(folder));
    ::CloseHandle(folder);
    ::RemoveDirectoryW(probe.c_str());
    // On Windows the admin-only descriptor reads back and both sides are true; under Wine it reads
    // back as the user's and both are false.
    EXPECT_EQ(FolderDescriptorsAreKept(), readsBack);
}

// A folder on the way to a place is judged by who may rename what lies in it: deleting its
// children, deleting it, or granting oneself either. Adding names beside the way changes nothing.
TEST(FolderGuard, AFolderOnTheWayIsJudgedByWhoMayRenameWhatIsInIt) {
    // A folder on the way is refused only for rights that let someone rename what lies in it.
    // Users who may only add entries, as in the writeInto cases, still leave it true.
    const GuardCase cases[] = {
        {"a drive root as Windows ships it: users may add folders, and modify only what they add",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
         L"(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)",
         true},
        {"users may write into it", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x120116;;;BU)", true},
        {"users may delete children", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x40;;;BU)", false},
        {"users may delete it", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;SD;;;BU)", false},
        {"users may change its DACL", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;WD;;;BU)", false},
        {"authenticated users may modify it", L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
        {"a user's own folder", L"O:S-1-5-21-1-2-3-1000D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1-2-3-1000)", false},
    };
    // The same kind of SDDL goes through InspectAncestorSddl, which applies the looser rule for
    // folders on the way, not InspectFolderSddl.
    for (const GuardCase& c : cases) EXPECT_EQ(OnlyAdminsMayChange(InspectAncestorSddl(c.sddl)), c.onlyAdmins) << c.what;
}

// A DACL of administrators' full control plus one entry made by hand.
struct BuiltAcl {
    // 512 bytes holds the admin entry plus one added entry. The alignment keeps the ACL header and
    // its entries on the boundaries the ACL functions work with.
    alignas(8) BYTE acl[512] = {};
    SECURITY_DESCRIPTOR sd;
    BYTE admins[SECURITY_MAX_SID_SIZE] = {};
    BYTE users[SECURITY_MAX_SID_SIZE] = {};

    // The owner is administrators, and the DACL holds one full-access entry for them. Add then
    // appends the entry under test after it.
    BuiltAcl() {
        DWORD n = sizeof(admins);
        ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n);
        n = sizeof(users);
        ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &n);
        ::InitializeAcl(reinterpret_cast<PACL>(acl), sizeof(acl), ACL_REVISION_DS);
        ::AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_ALL_ACCESS, admins);
        ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        ::SetSecurityDescriptorOwner(&sd, admins, FALSE);
        ::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE);
    }
    // An entry of `type` laid out as an allowed entry: mask, then the users' SID.
    void Add(BYTE type, ACCESS_MASK mask) {
        // The users SID has two sub-authorities, so the entry takes 4 header + 4 mask + 16 SID =
        // 24 bytes, well within 64.
        BYTE ace[64] = {};
        auto* header = reinterpret_cast<ACE_HEADER*>(ace);
        DWORD sidSize = ::GetLengthSid(users);
        header->AceType = type;
        // AceSize must cover header, mask and SID together. AddAce copies that many bytes and
        // appends them at MAXDWORD, the end of the list.
        header->AceSize = static_cast<WORD>(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sidSize);
        std::memcpy(ace + sizeof(ACE_HEADER), &mask, sizeof(mask));
        std::memcpy(ace + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK), users, sidSize);
        ::AddAce(reinterpret_cast<PACL>(acl), ACL_REVISION_DS, MAXDWORD, ace, header->AceSize);
    }
};

// An entry whose type this program cannot read may grant anything: it counts as a grant. Types
// known to grant nothing do not.
TEST(FolderGuard, AnEntryOfUnknownTypeIsAGrant) {
    // Each case builds a fresh ACL, so only the one added entry differs from the admins-only base.
    struct Case {
        const char* what;
        BYTE type;
        ACCESS_MASK mask;
        bool onlyAdmins;
    };
    const Case cases[] = {
        {"a type of a later system", 0x1F, FILE_GENERIC_READ, false},
        {"a compound entry", ACCESS_ALLOWED_COMPOUND_ACE_TYPE, FILE_GENERIC_READ, false},
        {"a callback entry granting write", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_WRITE, false},
        {"a callback entry granting read", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, FILE_GENERIC_READ, true},
        {"a deny entry", ACCESS_DENIED_ACE_TYPE, FILE_ALL_ACCESS, true},
        {"an audit entry", SYSTEM_AUDIT_ACE_TYPE, FILE_ALL_ACCESS, true},
    };
    for (const Case& c : cases) {
        BuiltAcl built;
        built.Add(c.type, c.mask);
        EXPECT_EQ(OnlyAdminsMayChange(InspectFolderDescriptor(&built.sd)), c.onlyAdmins) << c.what;
        // The folder on the way may not be rename-relevant, so only the write-granting callback
        // entry changes verdict: false for the folder itself, true as an ancestor, since
        // FILE_GENERIC_WRITE lets users add entries but not rename.
        EXPECT_EQ(OnlyAdminsMayChange(InspectAncestorDescriptor(&built.sd)), c.onlyAdmins || c.mask == FILE_GENERIC_WRITE)
            << c.what;
    }
}

// Descriptors given to chosen folders, as a system that keeps them would show them.
std::map<std::wstring, std::wstring>& Given() {
    // One static map lives across all cases, so it is cleared before each case and after the loop.
    static std::map<std::wstring, std::wstring> given;
    return given;
}
std::wstring ReadGiven(const std::wstring& path) {
    auto found = Given().find(path);
    // A folder with no given descriptor reads as owned by administrators, with full access for
    // administrators and system and read and execute for users, which passes both rules.
    return found != Given().end() ? found->second : L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
}

// A place is protected when it and every folder on its way are; a hook's folder is judged in full
// from the install directory down.
TEST(PlaceVerdict, ThePlaceAndEveryFolderOnItsWay) {
    TempDir dir;
    const std::wstring install = dir / L"Vela";
    const std::wstring helper = install + L"\\wallpaperhelper";
    ASSERT_TRUE(::CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(helper.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((install + L"\\junction").c_str(), nullptr));
    // The previous reader is kept and put back once the loop ends, so later tests read real
    // descriptors.
    DescriptorReader previous = SetDescriptorReader(ReadGiven);
    const wchar_t* modify = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)";
    const wchar_t* deleteChildren = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x40;;;BU)";
    const wchar_t* writeInto = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;0x120116;;;BU)";
    struct Case {
        const char* what;
        std::wstring folder, from, changed;
        const wchar_t* sddl;
        bool isProtected;
        std::wstring whyStarts;
    };
    // An empty from judges every folder up the path. With from set to install, folders above
    // install are not judged, so deleteChildren on the temp folder still leaves the hook's folder
    // protected, while the same SDDL on install's parent fails the plain install case.
    const Case cases[] = {
        {"every folder protected", install, L"", L"", nullptr, true, L""},
        {"others may modify it", install, L"", install, modify, false, install + L": others may change it"},
        {"its parent lets users delete children", install, L"", dir.path(), deleteChildren, false,
         dir.path() + L": others may rename"},
        {"its parent lets users add to it", install, L"", dir.path(), writeInto, true, L""},
        {"a hook's folder others may write", helper, install, helper, writeInto, false, helper + L": others may change"},
        {"a hook's folder below a folder judged already", helper, install, dir.path(), deleteChildren, true, L""},
        {"a link on the way", install + L"\\junction", L"", L"", nullptr, false, install + L"\\junction: a link"},
    };
    // The seam is held for the whole loop. Under it, the plain folder named junction is expected
    // to be reported as a link.
    JunctionSeam seam;
    for (const Case& c : cases) {
        Given().clear();
        // Only the changed folder gets the case's SDDL; every other folder reads the default from
        // ReadGiven.
        if (c.sddl) Given()[c.changed] = c.sddl;
        PlaceVerdict verdict = InspectPlace(c.folder, c.from);
        EXPECT_EQ(verdict.isProtected, c.isProtected) << c.what << ": " << ::testing::PrintToString(verdict.why);
        // Every descriptor comes from the reader, so no verdict may be unknowable.
        EXPECT_FALSE(verdict.unknowable) << c.what;
        // Only the start of why is compared, and an empty whyStarts matches any reason.
        EXPECT_EQ(verdict.why.compare(0, c.whyStarts.size(), c.whyStarts), 0)
            << c.what << ": " << ::testing::PrintToString(verdict.why);
    }
    Given().clear();
    SetDescriptorReader(previous);
}

}  // namespace
