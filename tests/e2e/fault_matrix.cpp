// The fault matrix: each row installs the sample product into a folder of its own, applies one
// fault, runs the real uninstaller as a deployment tool would ("Uninstall.exe /S" from the install
// directory, or the call the row names) and checks what every run must keep:
//   - nothing outside the install directory is touched, but the product's registry and shortcuts;
//   - the user's files are byte-identical afterwards;
//   - every wait ends within its bound;
//   - the run leaves a log that says what happened;
//   - a dry run of the same call just before it planned what the run then did, item by item.
// fault_matrix.sh runs FaultMatrix.Run, restarts the prefix as a reboot, then runs
// FaultMatrix.AfterReboot, which checks that the reboot finished every removal and prints the table.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "app/startup.h"
#include "base/instance_mutex.h"
#include "platform/registry.h"
#include "report/codec.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"
#include "tools/sample_product/inventory.h"
#include "tools/sample_product/result_check.h"

using namespace testing_support;
using namespace e2e;
using sample_product::Item;
using sample_product::Owner;
using sample_product::State;

namespace {

constexpr wchar_t kRoot[] = L"C:\\vela-matrix";
constexpr wchar_t kResults[] = L"C:\\vela-matrix-results.txt";
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";

// Files that are no one's business of the uninstaller, with their content.
struct Canary {
    std::wstring path;
    std::string bytes;
};

std::vector<Canary> Canaries() {
    return {
        {std::wstring(kRoot) + L"\\neighbour\\keep.txt", "a neighbour's file\r\n"},
        {std::wstring(kRoot) + L"\\neighbour\\draft.tmp", "a neighbour's temporary file\r\n"},
        {TempFolder() + L"\\vela-canary.tmp", "the user's temporary file\r\n"},
        {e2e::SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\vela-canary.txt", "on the desktop\r\n"},
    };
}

void PlantCanaries() {
    for (const Canary& c : Canaries()) {
        ::SHCreateDirectoryExW(nullptr, c.path.substr(0, c.path.rfind(L'\\')).c_str(), nullptr);
        WriteFileBytes(c.path, c.bytes);
    }
}

std::string CanariesTouched() {
    std::string touched;
    for (const Canary& c : Canaries())
        if (ReadFileBytes(c.path) != c.bytes) touched += ::testing::PrintToString(c.path) + " ";
    return touched;
}

enum class Expect { Removed, NothingRemoved, UserFilesOnly };

// One row's run: what its fault may change about the call.
struct RowRun {
    std::wstring dir;  // the install directory
    std::wstring exe;  // the program called; the install directory's Uninstall.exe by default
    std::wstring args = L"/S";
    std::vector<std::wstring> env;
    std::unique_ptr<HttpSink> sink;
    std::vector<HANDLE> held;  // closed after the run
};

struct Row {
    const char* name;
    const wchar_t* installArgs;  // extra arguments for the sample installer
    std::function<void(RowRun&)> fault;
    Expect expect;
    const char* logLine;  // a line the run's log holds
    std::function<void(RowRun&)> repair;  // after the run, so that a plain run can remove the product
    // After the run, before the repair: what else the row must hold; empty when it does.
    std::function<std::string(RowRun&, const RunResult&)> verify = nullptr;
};

std::wstring Payload() { return ExeFolder() + L"\\fixtures"; }

void CopyFrom(const std::wstring& fixture, const std::wstring& to) {
    ::CopyFileW((Payload() + L"\\" + fixture).c_str(), to.c_str(), FALSE);
}

// A product file held open without sharing by a helper process, as a running updater would.
HANDLE HoldOpen(const std::wstring& path) {
    return Start(Payload() + L"\\proc_stub.exe", L"hold \"" + path + L"\"", L"", {});
}

std::wstring LongName(const std::wstring& folder, size_t total) {
    std::wstring path = folder + L"\\";
    return path + std::wstring(total - path.size() - 4, L'n') + L".dat";
}

void WriteLong(const std::wstring& path) {
    std::wstring extended = L"\\\\?\\" + path;
    HANDLE h = ::CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

void SetInstallPath(const std::wstring& path) {
    platform::RegSetValueView(HKEY_LOCAL_MACHINE, kAppPaths, L"path", platform::kProductView, REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

// Where the hook fixtures record their calls, outside every install directory.
std::wstring HookRecord() { return std::wstring(kRoot) + L"\\hook-calls.txt"; }

std::wstring LocalData() { return e2e::SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\duvudo"; }
std::wstring Log() { return TempFolder() + L"\\mural_uninst.log"; }
// A file of someone else's on the drive of %TEMP%, where a hard link to it can be made.
std::wstring LinkedFromTheLog() { return std::wstring(kRoot) + L"\\neighbour-system.ini"; }
constexpr char kLinkedBytes[] = "[boot]\r\nshell=explorer.exe\r\n";
std::wstring OutsideCache() { return std::wstring(kRoot) + L"\\neighbour-cache"; }

// "/S /WAIT" returns what the run did: 0, or 3010 when something waits for the next boot.
std::string WaitedCode(const RunResult& result) {
    if (result.bootstrapCode == 0 || result.bootstrapCode == 3010) return std::string();
    return "\"/S /WAIT\" returned " + std::to_string(result.bootstrapCode) + " ";
}

// A tree of 1,900 nested folders (a path of about 3,900 characters) at `root`: the run ends
// with it gone.
Row DeepTreeRow(const char* name, std::function<std::wstring(RowRun&)> root) {
    auto at = std::make_shared<std::wstring>();
    return {name, L"",
            [root, at](RowRun& r) {
                *at = root(r);
                r.args = L"/S /WAIT";
                MakeDeepTree(*at, 1900);
            },
            Expect::Removed, "Delete uninstall registry", nullptr,
            [at](RowRun&, const RunResult& result) {
                std::string wrong = WaitedCode(result);
                if (::GetFileAttributesW((L"\\\\?\\" + *at).c_str()) != INVALID_FILE_ATTRIBUTES) wrong += "the deep tree is left";
                return wrong;
            }};
}

// The product's local data folder moved elsewhere and linked (the user's own link on the way: the
// cache behind it goes, with the user's rights), or its cache a link to a folder of someone else's
// (removed as a link, the folder it leads to untouched). The rest of the product is removed.
Row LocalDataLinkRow(const char* name, const wchar_t* below) {
    std::wstring sub = below;
    return {name, L"",
            [sub](RowRun& r) {
                r.args = L"/S /WAIT";
                std::wstring link = LocalData() + sub;
                // The whole folder, the user's wallpapers with it, moved to where the link leads.
                if (sub.empty()) {
                    MoveUnderneath(link, OutsideCache());
                } else {
                    RemoveTree(link);
                    ::SHCreateDirectoryExW(nullptr, (OutsideCache() + L"\\cef_cache").c_str(), nullptr);
                }
                WriteFileBytes(OutsideCache() + L"\\cef_cache\\index", "someone else's\r\n");
                MakeLink(link, sub.empty() ? OutsideCache() : OutsideCache() + L"\\cef_cache");
            },
            Expect::UserFilesOnly, "Delete uninstall registry",
            [sub](RowRun&) {
                if (::GetFileAttributesW((LocalData() + sub).c_str()) != INVALID_FILE_ATTRIBUTES) DropLink(LocalData() + sub);
                if (sub.empty()) MoveUnderneath(OutsideCache(), LocalData());
            },
            [sub](RowRun& r, const RunResult& result) {
                std::string wrong = WaitedCode(result);
                const bool indexThere =
                    ::GetFileAttributesW((OutsideCache() + L"\\cef_cache\\index").c_str()) != INVALID_FILE_ATTRIBUTES;
                if (sub.empty() && indexThere) wrong += "the cache behind the user's own link was left ";
                if (!sub.empty() && ReadFileBytes(OutsideCache() + L"\\cef_cache\\index") != "someone else's\r\n")
                    wrong += "the link's target was touched ";
                if (::GetFileAttributesW((r.dir + L"\\duvudo.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
                    wrong += "the product was not removed";
                return wrong;
            }};
}

// The boot is handed only what lies in the run's own folders: nothing under a profile (SYSTEM
// would act on a name the user may change by then), and no ".temp" the run did not make.
std::string BootDeletesOnlyInMachinePlaces() {
    std::string wrong;
    const std::wstring profiles = Upper(e2e::SpecialFolder(CSIDL_PROFILE));
    const std::wstring users = profiles.substr(0, profiles.rfind(L'\\') + 1);
    for (const std::wstring& path : sample_product::PendingDeletes()) {
        const std::wstring up = Upper(path);
        if (up.compare(0, users.size(), users) == 0) wrong += "a boot delete under a profile: " + ::testing::PrintToString(path) + " ";
        if (up.size() >= 7 && up.compare(up.size() - 6, 6, L".TEMP") == 0 &&
            ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            wrong += "a boot delete of a missing folder: " + ::testing::PrintToString(path) + " ";
    }
    return wrong;
}

std::wstring CacheIndex() { return LocalData() + L"\\cef_cache\\index"; }

// The user's hard link at the log's name in %TEMP%, to a file of someone else's: the elevated run
// appended its whole log to that file. It stays as it was; the run logs into a fresh file.
Row HardLinkAtTheLogRow() {
    auto planted = std::make_shared<bool>(false);
    return {"a hard link planted at the log's name", L"",
            [planted](RowRun&) {
                WriteFileBytes(LinkedFromTheLog(), kLinkedBytes);
                *planted = ::CreateHardLinkW(Log().c_str(), LinkedFromTheLog().c_str(), nullptr) != FALSE;
            },
            Expect::Removed, "Delete uninstall registry", [](RowRun&) { ::DeleteFileW(LinkedFromTheLog().c_str()); },
            [planted](RowRun&, const RunResult&) {
                if (!*planted) return std::string("the hard link could not be planted");
                return ReadFileBytes(LinkedFromTheLog()) == kLinkedBytes ? std::string() : std::string("the linked file was written");
            }};
}

// The install directory's 7z.dll changed as `change` says: refused, nothing removed, and the
// waiting call ends with the damaged installation's code.
Row EngineChangedRow(const char* name, std::function<void(std::string&)> change) {
    return {name, L"",
            [change](RowRun& r) {
                r.args = L"/S /WAIT";
                std::string bytes = ReadFileBytes(r.dir + L"\\Utils\\7z.dll");
                change(bytes);
                WriteFileBytes(r.dir + L"\\Utils\\7z.dll", bytes);
            },
            Expect::NothingRemoved, "7z.dll refused: ",
            [](RowRun& r) { CopyFrom(L"7z.dll", r.dir + L"\\Utils\\7z.dll"); },
            [](RowRun&, const RunResult& result) {
                std::string wrong;
                if (result.bootstrapCode != 1603) wrong += "\"/S /WAIT\" returned " + std::to_string(result.bootstrapCode) + " ";
                const std::string json = ReadFileBytes(TempFolder() + L"\\mural_uninst_result.json");
                if (json.find("\"outcome\":\t\"failed\"") == std::string::npos) wrong += "the result is not \"failed\": " + json.substr(0, 200);
                return wrong;
            }};
}

std::vector<Row> Rows() {
    return {
        {"a clean product", L"", nullptr, Expect::Removed, "Delete uninstall registry", nullptr},
        {"a file locked by a running updater", L"/hold", nullptr, Expect::Removed, "to pending success", nullptr},
        {"the product ignores the quit event", L"/run=stubborn", nullptr, Expect::Removed, "Kill process: ", nullptr},
        {"a read-only product file", L"",
         [](RowRun& r) { ::SetFileAttributesW((r.dir + L"\\config.ini").c_str(), FILE_ATTRIBUTE_READONLY); },
         Expect::Removed, "Delete uninstall registry", nullptr},
        {"259- and 260-character paths", L"",
         [](RowRun& r) {
             ::CreateDirectoryW((r.dir + L"\\resources").c_str(), nullptr);
             WriteLong(LongName(r.dir + L"\\resources", 259));
             WriteLong(LongName(r.dir + L"\\resources", 260));
         },
         Expect::Removed, "Delete uninstall registry", nullptr},
        {"CJK and %&^ names in use", L"",
         [](RowRun& r) {
             ::CreateDirectoryW((r.dir + L"\\resources").c_str(), nullptr);
             for (const wchar_t* name : {L"壁纸 100%&^.dat", L"资源^%PATH%&.dat"}) {
                 std::wstring path = r.dir + L"\\resources\\" + name;
                 WriteFileBytes(path, "in use");
                 r.held.push_back(HoldOpen(path));
             }
         },
         Expect::Removed, "to pending success", nullptr},
        {"the App Paths registration missing", L"",
         [](RowRun&) { platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kAppPaths, platform::kProductView); },
         Expect::Removed, "Delete uninstall registry", nullptr},
        {"no archive engine", L"", [](RowRun& r) { ::DeleteFileW((r.dir + L"\\Utils\\7z.dll").c_str()); },
         Expect::NothingRemoved, "bootstrap failed: the installation is damaged", [](RowRun& r) { CopyFrom(L"7z.dll", r.dir + L"\\Utils\\7z.dll"); }},
        {"a corrupt archive engine", L"",
         [](RowRun& r) { WriteFileBytes(r.dir + L"\\Utils\\7z.dll", "MZ but not a library"); }, Expect::NothingRemoved,
         "pre init check failed, ret = 3", [](RowRun& r) { CopyFrom(L"7z.dll", r.dir + L"\\Utils\\7z.dll"); }},
        // A user who may write to the install directory changes its engine: the run folder's copy
        // is then the install directory's byte for byte, and only the build's digest refuses it.
        EngineChangedRow("a 7z.dll with one byte changed",
                         [](std::string& bytes) { bytes.back() = static_cast<char>(bytes.back() ^ 1); }),
        EngineChangedRow("a 7z.dll with one byte appended", [](std::string& bytes) { bytes += 'x'; }),
        {"an unreadable embedded root list", L"",
         [](RowRun& r) { CopyFrom(L"Uninstall_badlist_signed.exe", r.dir + L"\\Uninstall.exe"); },
         Expect::UserFilesOnly, "Delete uninstall registry",
         [](RowRun& r) { CopyFrom(L"Uninstall_signed.exe", r.dir + L"\\Uninstall.exe"); }},
        {"a second instance runs", L"",
         [](RowRun& r) { r.held.push_back(::CreateMutexW(nullptr, TRUE, kInstanceMutexName)); },
         Expect::NothingRemoved, "CheckSingleInstance failed, exit", nullptr},
        {"silent ready run without a token", L"", [](RowRun& r) { r.args = L"/S /READYUNINSTALL"; },
         Expect::NothingRemoved, "illegal call", nullptr},
        {"silent ready run with another machine's token", L"",
         [](RowRun& r) {
             r.args = L"/S /READYUNINSTALL /CHK=" + EncryptTextW(L"mufflet", L"0123456789abcdef0123456789abcdef");
         },
         Expect::NothingRemoved, "illegal call", nullptr},
        {"the network down", L"", [](RowRun& r) { r.sink.reset(); }, Expect::Removed, "re unistinfo ret=", nullptr},
        {"the network never answers", L"",
         [](RowRun& r) {
             r.sink->Hang("/dot");
             r.sink->Hang("/pc/duvudo/dogsun");
         },
         Expect::Removed, "re unistinfo ret=", nullptr},
        {"the network answers garbage", L"",
         [](RowRun& r) {
             r.sink->Answer("/dot", 200, std::string("\xff\xfe{{garbage", 11));
             r.sink->Answer("/pc/duvudo/dogsun", 500, "<html>not json</html>");
         },
         Expect::Removed, "re unistinfo ret=", nullptr},
        {"a hook program that hangs", L"", [](RowRun& r) { r.env.push_back(L"VELA_RECORD_HANG_MS=70000"); },
         Expect::Removed, "Delete uninstall registry", nullptr},
        {"the product's service missing", L"",
         [](RowRun&) {
             SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
             SC_HANDLE svc = scm ? ::OpenServiceW(scm, L"dazover", SERVICE_ALL_ACCESS) : nullptr;
             if (svc) ::DeleteService(svc);
             if (svc) ::CloseServiceHandle(svc);
             if (scm) ::CloseServiceHandle(scm);
         },
         Expect::Removed, "delete tessinsvc fail", nullptr},
        {"the registration names the drive root", L"",
         [](RowRun& r) {
             SetInstallPath(L"C:\\");
             r.args = L"/S /READYUNINSTALL /CHK=" + MakeChkToken(MidCache::Write);
         },
         Expect::NothingRemoved, "install directory refused: C:\\", [](RowRun& r) { SetInstallPath(r.dir); }},
        {"the registration names a shared parent folder", L"",
         [](RowRun& r) {
             SetInstallPath(r.dir.substr(0, r.dir.rfind(L'\\')));
             r.args = L"/S /READYUNINSTALL /CHK=" + MakeChkToken(MidCache::Write);
         },
         Expect::NothingRemoved, "install directory refused: ", [](RowRun& r) { SetInstallPath(r.dir); }},
        {"the registration in forward-slash form", L"",
         [](RowRun& r) {
             std::wstring slashed = r.dir;
             for (wchar_t& c : slashed) c = c == L'\\' ? L'/' : c;
             SetInstallPath(slashed);
         },
         Expect::Removed, "Kill process: ", nullptr},
        {"an unsigned DovIVEd.dll planted", L"",
         [](RowRun& r) {
             for (const wchar_t* to : {L"\\DovIVEd.dll", L"\\Utils\\DovIVEd.dll"})
                 ::CopyFileW((ExeFolder() + L"\\DovIVEd.dll").c_str(), (r.dir + to).c_str(), FALSE);
         },
         Expect::Removed, "Delete uninstall registry", nullptr},
        // A certificate anyone can make, bearing the publisher's name: its hook is never called,
        // while the publisher's own hooks are.
        {"a hook DLL signed in the publisher's name by another key", L"",
         [](RowRun& r) {
             CopyFrom(L"hook_dll_impostor.dll", r.dir + L"\\update\\pe_hook.dll");
             ::DeleteFileW(HookRecord().c_str());
             r.env.push_back(L"VELA_RECORD=" + HookRecord());
         },
         Expect::Removed, "\\update\\pe_hook.dll] check sign fail.", nullptr,
         [](RowRun&, const RunResult&) {
             std::string calls = ReadFileBytes(HookRecord());
             std::string wrong;
             if (calls.find("\\pe_hook.dll|") != std::string::npos) wrong += "the impostor's hook was called ";
             if (calls.find("\\Marlet12.dll|Uninst|") == std::string::npos) wrong += "the publisher's hook was not called";
             return wrong;
         }},
        DeepTreeRow("a 1,900-deep tree in the cache", [](RowRun&) { return LocalData() + L"\\cef_cache\\deep"; }),
        DeepTreeRow("a 1,900-deep tree in a listed folder", [](RowRun& r) { return r.dir + L"\\resources\\deep"; }),
        HardLinkAtTheLogRow(),
        LocalDataLinkRow("the local data folder a link", L""),
        LocalDataLinkRow("the cache a link", L"\\cef_cache"),
        {"a product file and a cache file held open", L"/hold",
         [](RowRun& r) {
             r.args = L"/S /WAIT";
             r.held.push_back(HoldOpen(CacheIndex()));
         },
         Expect::UserFilesOnly, "keep ",
         [](RowRun&) { ::DeleteFileW(CacheIndex().c_str()); },
         [](RowRun&, const RunResult& result) {
             std::string wrong = BootDeletesOnlyInMachinePlaces();
             if (result.bootstrapCode != 3010) wrong += "\"/S /WAIT\" returned " + std::to_string(result.bootstrapCode) + " ";
             if (::GetFileAttributesW(CacheIndex().c_str()) == INVALID_FILE_ATTRIBUTES) wrong += "the held cache file went ";
             std::string json = ReadFileBytes(TempFolder() + L"\\mural_uninst_result.json");
             if (json.find("\"in use\"") == std::string::npos) wrong += "the result file keeps nothing \"in use\" ";
             return wrong;
         }},
        {"the desktop folder a link", L"",
         [](RowRun&) {
             // As in every Wine prefix of its own, and for a user who moved the desktop.
             std::wstring desktop = e2e::SpecialFolder(CSIDL_DESKTOPDIRECTORY);
             MoveUnderneath(desktop, std::wstring(kRoot) + L"\\moved-desktop");
             MakeLink(desktop, std::wstring(kRoot) + L"\\moved-desktop");
         },
         Expect::Removed, "Delete uninstall registry",
         [](RowRun&) {
             std::wstring desktop = e2e::SpecialFolder(CSIDL_DESKTOPDIRECTORY);
             DropLink(desktop);
             MoveUnderneath(std::wstring(kRoot) + L"\\moved-desktop", desktop);
         },
         [](RowRun&, const RunResult&) {
             std::string wrong = BootDeletesOnlyInMachinePlaces();
             if (::GetFileAttributesW((std::wstring(kRoot) + L"\\moved-desktop\\Vela动态壁纸.lnk").c_str()) !=
                 INVALID_FILE_ATTRIBUTES)
                 wrong += "the desktop shortcut is left ";
             return wrong;
         }},
    };
}

std::wstring PlanFile() { return TempFolder() + L"\\mural_uninst_plan.json"; }
std::wstring ResultFile() { return TempFolder() + L"\\mural_uninst_result.json"; }

// The run file at `path`; empty when there is none.
sample_product::RunFile ReadRunFile(const std::wstring& path) {
    sample_product::RunFile file;
    std::string error;
    sample_product::ReadRunFile(path, &file, &error);
    return file;
}

std::wstring UpperText(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(::towupper(c));
    return s;
}

// Where the dry run's plan and the real run's record of the same machine disagree, one line
// each. Allowed: what the plan removes and the run found held or denied at the moment of removal
// (the record lists it as left for the boot or kept "in use"), with the folders above it; and
// the bootstrap's own program, which a dry run's bootstrap holds while it waits and a real run's
// (without "/WAIT") does not.
std::string PlanAndRecordDiffer(const sample_product::RunFile& plan, const sample_product::RunFile& result,
                                const std::wstring& bootstrap) {
    std::vector<std::wstring> diffs = sample_product::ComparePlanWithResult(plan, result);
    auto has = [&](const std::wstring& line) { return std::find(diffs.begin(), diffs.end(), line) != diffs.end(); };
    std::vector<std::wstring> excused;  // upper-cased paths whose difference is allowed
    const std::wstring program = UpperText(bootstrap);
    for (const std::wstring& d : diffs) {
        for (const wchar_t* kind : {L"file ", L"folder ", L"shortcut "}) {
            const std::wstring planned = std::wstring(L"plan only: ") + kind;
            if (d.compare(0, planned.size(), planned) != 0) continue;
            const std::wstring path = d.substr(planned.size());
            if (has(L"result only: deferred " + path) || has(L"result only: kept " + path + L" (in use)"))
                excused.push_back(path);
        }
        if (d == L"plan only: deferred " + program && has(L"result only: file " + program)) excused.push_back(program);
    }
    // The path a line names: "<side> only: <kind> <path>[ (<reason>)]".
    auto pathOf = [](const std::wstring& line) {
        size_t kind = line.find(L": ");
        size_t space = kind == std::wstring::npos ? std::wstring::npos : line.find(L' ', kind + 2);
        std::wstring path = space == std::wstring::npos ? L"" : line.substr(space + 1);
        if (line.find(L": kept ") != std::wstring::npos && path.size() && path.back() == L')')
            path = path.substr(0, path.rfind(L" ("));
        return path;
    };
    auto excusedPath = [&](const std::wstring& line) {
        const std::wstring named = pathOf(line);
        for (const std::wstring& path : excused) {
            if (named == path) return true;
            // A folder above an excused item goes in one run and waits for the boot in the other.
            if (!named.empty() && path.size() > named.size() && path.compare(0, named.size(), named) == 0 &&
                path[named.size()] == L'\\')
                return true;
        }
        return false;
    };
    std::string out;
    for (const std::wstring& d : diffs)
        if (!excusedPath(d)) out += ::testing::PrintToString(d) + "\n";
    return out;
}

const char* ExpectText(Expect e) {
    switch (e) {
    case Expect::Removed: return "removed";
    case Expect::NothingRemoved: return "refused, nothing removed";
    case Expect::UserFilesOnly: return "user's files kept";
    }
    return "?";
}

bool Install(const std::wstring& dir, const std::wstring& extra) {
    std::wstring args = L"/payload=\"" + Payload() + L"\" /dir=\"" + dir + L"\" /runtime=20 /run=quit";
    if (extra.find(L"/run=") != std::wstring::npos) args = L"/payload=\"" + Payload() + L"\" /dir=\"" + dir + L"\" /runtime=20";
    if (!extra.empty()) args += L" " + extra;
    return RunAndWait(ExeFolder() + L"\\tools\\sample_install.exe", args, L"", {}, kBound) == 0;
}

struct Result {
    std::string row, outcome;
    DWORD seconds = 0;
    std::wstring dir;
};

void WriteResults(const std::vector<Result>& results) {
    std::ostringstream out;
    for (const Result& r : results) {
        std::string dir(reinterpret_cast<const char*>(r.dir.data()), r.dir.size() * sizeof(wchar_t));
        out << r.row << '\t' << r.outcome << '\t' << r.seconds << '\t' << r.dir.size() << '\t';
        out.write(dir.data(), static_cast<std::streamsize>(dir.size()));
        out << '\n';
    }
    WriteFileBytes(kResults, out.str());
}

std::vector<Result> ReadResults() {
    std::vector<Result> results;
    std::string text = ReadFileBytes(kResults);
    size_t at = 0;
    while (at < text.size()) {
        Result r;
        size_t t1 = text.find('\t', at), t2 = text.find('\t', t1 + 1), t3 = text.find('\t', t2 + 1),
               t4 = text.find('\t', t3 + 1);
        if (t4 == std::string::npos) break;
        r.row = text.substr(at, t1 - at);
        r.outcome = text.substr(t1 + 1, t2 - t1 - 1);
        r.seconds = std::stoul(text.substr(t2 + 1, t3 - t2 - 1));
        size_t chars = std::stoul(text.substr(t3 + 1, t4 - t3 - 1));
        r.dir.assign(reinterpret_cast<const wchar_t*>(text.data() + t4 + 1), chars);
        results.push_back(r);
        at = t4 + 1 + chars * sizeof(wchar_t) + 1;
    }
    return results;
}

TEST(FaultMatrix, Run) {
    RemoveTree(kRoot);
    PlantCanaries();
    std::vector<Result> results;
    int n = 0;
    // VELA_MATRIX_ONLY=<text>[|<text>...]: only the rows whose name holds one of them.
    const char* only = std::getenv("VELA_MATRIX_ONLY");
    auto chosen = [only](const char* name) {
        if (!only || !*only) return true;
        std::string list = only;
        for (size_t at = 0; at <= list.size();) {
            size_t bar = list.find('|', at);
            if (bar == std::string::npos) bar = list.size();
            std::string part = list.substr(at, bar - at);
            if (!part.empty() && std::strstr(name, part.c_str())) return true;
            at = bar + 1;
        }
        return false;
    };
    for (const Row& row : Rows()) {
        if (!chosen(row.name)) {
            ++n;
            continue;
        }
        SCOPED_TRACE(row.name);
        RowRun run;
        wchar_t folder[32];
        _snwprintf(folder, 31, L"\\%02d\\Vela", ++n);
        folder[31] = 0;
        run.dir = std::wstring(kRoot) + folder;
        ASSERT_TRUE(Install(run.dir, row.installArgs));
        const std::vector<Item> before = sample_product::TakeInventory(run.dir);
        run.exe = run.dir + L"\\Uninstall.exe";
        run.sink = std::make_unique<HttpSink>(static_cast<unsigned short>(VELA_SINK_PORT));
        ::DeleteFileW(Log().c_str());  // before the fault: a row may plant something at its name
        if (row.fault) row.fault(run);
        const std::vector<Item> faulted = sample_product::TakeInventory(run.dir);

        // The same call as a dry run first: it changes nothing, so the real run meets the same machine.
        ::DeleteFileW(PlanFile().c_str());
        ::DeleteFileW(ResultFile().c_str());
        RunResult dry = RunUninstaller(run.exe, run.args + L" /LIST", run.env);
        EXPECT_NE(dry.bootstrapCode, ~0u) << "the dry run did not end";
        const sample_product::RunFile plan = ReadRunFile(PlanFile());
        ::DeleteFileW(PlanFile().c_str());
        ::DeleteFileW(ResultFile().c_str());
        const size_t dryLog = ReadFileBytes(Log()).size();

        RunResult result = RunUninstaller(run.exe, run.args, run.env);
        for (HANDLE h : run.held) {
            if (!h) continue;
            ::TerminateProcess(h, 0);  // a holder process; for the mutex this fails harmlessly
            ::CloseHandle(h);
        }
        run.sink.reset();

        // Every wait ended within its bound.
        EXPECT_NE(result.bootstrapCode, ~0u) << "the call did not end";
        for (DWORD code : result.copyCodes) EXPECT_NE(code, ~0u) << "the ready run did not end";
        // The plan was what the run did.
        EXPECT_EQ(PlanAndRecordDiffer(plan, ReadRunFile(ResultFile()), run.exe), "");
        // A log that says what happened, in the real run's own lines.
        std::string log = ReadFileBytes(Log());
        if (log.size() >= dryLog) log = log.substr(dryLog);
        EXPECT_FALSE(log.empty());
        if (*row.logLine) {
            EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
        }
        if (row.verify) {
            EXPECT_EQ(row.verify(run, result), "") << log;
        }
        // Nothing outside touched, and the user's files as they were.
        EXPECT_EQ(CanariesTouched(), "");
        std::vector<Item> after = sample_product::TakeInventory(run.dir);
        int productLeft = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            const Item& a = after[i];
            if (a.owner == Owner::User) {
                EXPECT_TRUE(a.state == State::Present && a.bytes == before[i].bytes)
                    << "user's item lost or changed: " << ::testing::PrintToString(a.what);
            } else if (row.expect == Expect::Removed) {
                EXPECT_NE(a.state, State::Present) << "left behind: " << ::testing::PrintToString(a.what);
            } else if (row.expect == Expect::NothingRemoved) {
                EXPECT_EQ(a.state, faulted[i].state) << "touched: " << ::testing::PrintToString(a.what);
            }
            productLeft += a.owner == Owner::Product && a.state == State::Present;
        }
        std::string outcome = productLeft == 0 ? "removed" : std::to_string(productLeft) + " product items kept";
        results.push_back({row.name, outcome + " (expected: " + ExpectText(row.expect) + ")", result.seconds, run.dir});

        // Leave the machine to the next row: what a refused run kept goes now.
        if (row.repair) row.repair(run);
        // (A row that refused only a per-user folder removed the rest, its uninstaller included.)
        if (row.expect != Expect::Removed && FileExists(run.dir + L"\\Uninstall.exe")) {
            RunResult cleanup = RunUninstaller(run.dir + L"\\Uninstall.exe", L"/S /WAIT", {});
            EXPECT_NE(cleanup.bootstrapCode, ~0u);
        }
        KillProcessesUnder(run.dir);
        KillProcessesUnder(Payload());
    }
    WriteResults(results);
}

// After the simulated reboot: the reboot finished every removal, the user's files are still
// there, and nothing else was touched.
TEST(FaultMatrix, AfterReboot) {
    std::vector<Result> results = ReadResults();
    ASSERT_FALSE(results.empty()) << "FaultMatrix.Run has not run";
    std::printf("\n%-48s %-58s %s\n", "row", "outcome", "seconds");
    for (const Result& r : results) {
        SCOPED_TRACE(r.row);
        std::printf("%-48s %-58s %lu\n", r.row.c_str(), r.outcome.c_str(), r.seconds);
        std::vector<Item> after = sample_product::TakeInventory(r.dir);
        for (const Item& a : after) {
            if (a.what.compare(0, r.dir.size(), r.dir) != 0) continue;  // shared items: the last row's
            if (a.owner == Owner::Product) {
                EXPECT_EQ(a.state, State::Removed) << ::testing::PrintToString(a.what);
            } else {
                EXPECT_EQ(a.state, State::Present) << ::testing::PrintToString(a.what);
            }
        }
        EXPECT_EQ(ReadFileBytes(r.dir + L"\\logs\\wallpaper.log"), "the user's own log\r\n");
        EXPECT_EQ(ReadFileBytes(r.dir + L"\\我的壁纸清单.txt"), "user notes: keep me\r\n");
    }
    std::fflush(stdout);
    EXPECT_EQ(CanariesTouched(), "");
    RemoveTree(kRoot);
    ::DeleteFileW(kResults);
    for (const Canary& c : Canaries()) ::DeleteFileW(c.path.c_str());
}

}  // namespace
