// The run record: what the result file says, how items' fates are decided in a dry run and in
// a real one, and that a reader never meets a half-written result file.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "cJSON.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "base/log.h"
#include "engine/run_record.h"
#include "platform/no_follow.h"
#include "report/codec.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"

using namespace testing_support;
using engine_testing::Narrow;
using engine_testing::Touch;

namespace {

// The dry run's walk of `root`, each entry recorded as the plan records it.
void Plan(const std::wstring& root, const FilesInUse& inUse) {
    removal::WalkOptions options;
    options.report = [&](const removal::ItemReport& item) { RecordItem(item, RemovedKind::File, true, inUse); };
    removal::LookTree(root, options);
}

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

std::string Str(const cJSON* parent, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

std::set<std::string> Strings(const cJSON* array) {
    std::set<std::string> out;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (cJSON_IsString(item)) out.insert(item->valuestring);
    }
    return out;
}

TEST(RunRecord, DocumentHoldsEveryPartAndEachPathOnce) {
    CRunRecord& r = CRunRecord::Get();
    r.Start();
    r.SetInstallDir(L"C:\\Vela");
    r.Removed(RemovedKind::File, L"C:\\Vela\\a.dll");
    r.Removed(RemovedKind::File, L"C:\\VELA\\A.DLL");      // the same path again: once
    r.Deferred(L"C:\\Vela\\a.dll", ERROR_SHARING_VIOLATION);  // the first fate stands
    r.Deferred(L"C:\\Vela\\held.dat", ERROR_SHARING_VIOLATION);
    r.Removed(RemovedKind::Folder, L"C:\\Vela\\res");
    r.Removed(RemovedKind::Shortcut, L"C:\\Users\\Public\\Desktop\\Vela.lnk");
    r.Kept(L"C:\\Vela\\logs", KeepReason::NotListed);
    r.Kept(L"C:\\Vela\\tool.exe", KeepReason::NotSigned);
    r.Kept(L"C:\\Vela\\note.tmp", KeepReason::NotListed);
    r.Removed(RemovedKind::File, L"C:\\Vela\\note.tmp");  // the ".tmp" sweep takes a kept file
    r.Kept(L"C:\\Vela\\held.dat", KeepReason::NotListed);  // deferred already
    r.Kept(L"C:\\Data\\wall.jpg", KeepReason::UserData);
    r.Kept(L"C:\\Vela\\..\\evil.dll", KeepReason::OutsideInstallDir);
    r.KeptKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Foreign", KEY_WOW64_32KEY);
    r.KeptKey(HKEY_LOCAL_MACHINE, L"software\\foreign", KEY_WOW64_32KEY);  // the same key again: once
    // The user's places, left alone without the user's rights.
    r.Kept(L"C:\\Users\\u\\AppData\\Local\\duvudo", KeepReason::NoUserRights);
    r.KeptKey(HKEY_CURRENT_USER, L"Software\\DuvuDO", 0, KeepReason::NoUserRights);
    r.KeptValue(HKEY_CURRENT_USER, L"Software\\Run", L"DuvuDO", 0, KeepReason::NoUserRights);
    r.KeptValue(HKEY_CURRENT_USER, L"Software\\Run", L"duvudo", 0, KeepReason::NoUserRights);  // again: once
    r.RemovedKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vela", KEY_WOW64_32KEY);
    r.RemovedValue(HKEY_CURRENT_USER, L"Software\\Run", L"Vela", 0);
    r.RemovedTask(L"DuvuDO");
    r.RemovedService(L"dazover");
    r.Hook(L"C:\\Vela\\hook.dll", L"Uninst(x)", L"called");
    r.StepTook("files", 1.23456);

    Json doc(cJSON_Parse(r.ToJson("result", false, true, "removed, restart needed", 3010, L"").c_str()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(doc.get(), "schema_version")->valueint, CRunRecord::kSchemaVersion);
    EXPECT_EQ(Str(doc.get(), "kind"), "result");
    EXPECT_EQ(Str(doc.get(), "outcome"), "removed, restart needed");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(doc.get(), "exit_code")->valueint, 3010);
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(doc.get(), "dry_run")));
    EXPECT_EQ(Str(doc.get(), "install_dir"), "C:\\Vela");
    for (const char* time : {"started", "ended"}) {
        std::string t = Str(doc.get(), time);
        EXPECT_EQ(t.size(), 20u) << t;  // 2026-12-12T21:03:05Z
        EXPECT_EQ(t.back(), 'Z') << t;
    }
    const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc.get(), "removed");
    EXPECT_EQ(Strings(cJSON_GetObjectItemCaseSensitive(removed, "files")),
              (std::set<std::string>{"C:\\Vela\\a.dll", "C:\\Vela\\note.tmp"}));
    EXPECT_EQ(Strings(cJSON_GetObjectItemCaseSensitive(removed, "folders")), (std::set<std::string>{"C:\\Vela\\res"}));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(removed, "shortcuts")), 1);
    const cJSON* key = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(removed, "keys"), 0);
    EXPECT_EQ(Str(key, "key"), "HKLM\\SOFTWARE\\Vela");
    EXPECT_EQ(Str(key, "view"), "32-bit");
    const cJSON* value = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(removed, "values"), 0);
    EXPECT_EQ(Str(value, "key"), "HKCU\\Software\\Run");
    EXPECT_EQ(Str(value, "name"), "Vela");
    EXPECT_EQ(Str(value, "view"), "shared");
    EXPECT_EQ(Str(removed, "task"), "DuvuDO");
    EXPECT_EQ(Str(removed, "service"), "dazover");

    const cJSON* deferred = cJSON_GetObjectItemCaseSensitive(doc.get(), "deferred");
    ASSERT_EQ(cJSON_GetArraySize(deferred), 1);
    EXPECT_EQ(Str(cJSON_GetArrayItem(deferred, 0), "path"), "C:\\Vela\\held.dat");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(deferred, 0), "error")->valueint, 32);

    std::set<std::string> kept;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc.get(), "kept")) {
        std::string name = cJSON_GetObjectItemCaseSensitive(item, "name") ? " " + Str(item, "name") : "";
        std::string view = cJSON_GetObjectItemCaseSensitive(item, "view") ? " (" + Str(item, "view") + ")" : "";
        kept.insert(Str(item, "path") + name + view + " | " + Str(item, "reason"));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"C:\\Vela\\logs | not listed", "C:\\Vela\\tool.exe | not signed by the publisher",
                                           "C:\\Data\\wall.jpg | user data kept",
                                           "C:\\Vela\\..\\evil.dll | outside the install directory",
                                           "HKLM\\SOFTWARE\\Foreign (32-bit) | outside the product",
                                           "C:\\Users\\u\\AppData\\Local\\duvudo | the user's rights unavailable",
                                           "HKCU\\Software\\DuvuDO (shared) | the user's rights unavailable",
                                           "HKCU\\Software\\Run DuvuDO (shared) | the user's rights unavailable"}));
    const cJSON* hook = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(doc.get(), "hooks"), 0);
    EXPECT_EQ(Str(hook, "call"), "Uninst(x)");
    EXPECT_EQ(Str(hook, "result"), "called");
    const cJSON* step = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(doc.get(), "steps"), 0);
    EXPECT_EQ(Str(step, "step"), "files");
    EXPECT_DOUBLE_EQ(cJSON_GetObjectItemCaseSensitive(step, "seconds")->valuedouble, 1.235);

    // A dry run's result: nothing was done, the lists are in the plan it names.
    Json dry(cJSON_Parse(r.ToJson("result", true, false, "listed", 0, L"C:\\T\\mural_uninst_plan.json").c_str()));
    ASSERT_TRUE(dry);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(dry.get(), "dry_run")));
    EXPECT_EQ(Str(dry.get(), "plan"), "C:\\T\\mural_uninst_plan.json");
    const cJSON* dryRemoved = cJSON_GetObjectItemCaseSensitive(dry.get(), "removed");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(dryRemoved, "files")), 0);
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(dryRemoved, "task")));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(dry.get(), "kept")), 0);
}

// The document is written a piece at a time; readers still get the layout cJSON gives the same
// tree, byte for byte, with every removed path in the order removed, from memory and from the
// file the record spills its lists to.
TEST(RunRecord, StreamedDocumentIsLaidOutAsCJsonPrintsIt) {
    TempDir spillDir;
    CRunRecord& r = CRunRecord::Get();
    r.SetSpillFolder(spillDir.path());
    r.Start();
    r.SetRunId(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    r.SetInstallDir(L"C:\\Vela \"quoted\"\t\x58C1\x7EB8");
    r.SetInstallDirProtected(true);
    std::vector<std::string> files;
    for (int i = 0; i < 2500; ++i) {
        std::wstring path = L"C:\\Vela\\resources\\d" + std::to_wstring(i / 25) + L"\\f" + std::to_wstring(i) + L".dat";
        if (i == 7) path = L"C:\\Vela\\ctl\x01\x1f\b\f\n\r.dat";
        r.Removed(RemovedKind::File, path);
        files.push_back(WideToUtf8(path));
    }
    r.Removed(RemovedKind::Folder, L"C:\\Vela\\resources");
    r.Removed(RemovedKind::Shortcut, L"C:\\Users\\Public\\Desktop\\Vela.lnk");
    r.Deferred(L"C:\\Vela\\held.dat", ERROR_SHARING_VIOLATION);
    r.Kept(L"C:\\Vela\\logs", KeepReason::NotListed);
    r.KeptValue(HKEY_CURRENT_USER, L"Software\\Run", L"DuvuDO", 0, KeepReason::NoUserRights);
    r.KeptKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Foreign", KEY_WOW64_32KEY);
    r.RemovedKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vela", KEY_WOW64_64KEY);
    r.RemovedValue(HKEY_CURRENT_USER, L"Software\\Run", L"Vela", 0);
    r.RemovedService(L"dazover");
    r.Hook(L"C:\\Vela\\hook.dll", L"Uninst(\"x\")", L"returned \"ok\"");
    r.StepTook("files", 1.23456);
    r.StepTook("hooks", 0.1);
    r.StepTook("registry", 0);
    EXPECT_TRUE(r.IsSpilling());

    struct Case {
        const char* name;
        const char* kind;
        bool dryRun, withItems;
        const char* outcome;
        int exitCode;
        const wchar_t* plan;
    } cases[] = {
        {"a real run's result", "result", false, true, "removed, restart needed", 3010, L""},
        {"a dry run's plan", "plan", true, true, "listed", 0, L""},
        {"a dry run's result", "result", true, false, "listed", 0, L"C:\\T\\mural_uninst_plan.json"},
        {"a run not ended", "result", false, true, "started", kNoExitCodeYet, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = r.ToJson(c.kind, c.dryRun, c.withItems, c.outcome, c.exitCode, c.plan);
        Json doc(cJSON_Parse(text.c_str()));
        ASSERT_TRUE(doc);
        char* printed = cJSON_Print(doc.get());
        ASSERT_NE(printed, nullptr);
        EXPECT_TRUE(text == std::string(printed) + "\n") << text.substr(0, 2000);
        cJSON_free(printed);
        std::vector<std::string> listed;
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc.get(), "removed"), "files")) {
            listed.push_back(item->valuestring);
        }
        EXPECT_TRUE(listed == (c.withItems ? files : std::vector<std::string>())) << listed.size() << " files listed";
    }
    r.Start();
    r.SetSpillFolder(std::wstring());
    EXPECT_EQ(ListNames(spillDir.path(), L"*").size(), 0u) << "the spilled list outlived the record's start";
}

struct FateCase {
    const char* name;
    bool dryRun;
    bool hold;      // a file held open without sharing, as a running updater does
    bool freed;     // held by a process the run stops
    const char* heldFate;
};

void PrintTo(const FateCase& c, std::ostream* os) { *os << c.name; }

class RemovalFates : public ::testing::TestWithParam<FateCase> {};

// The tree: product\a.bin, product\sub\b.bin, product\sub\held.dat.
TEST_P(RemovalFates, EachItemGetsTheFateTheDeleteMeets) {
    const FateCase& c = GetParam();
    TempDir dir;
    const std::wstring root = dir / L"product", sub = root + L"\\sub", held = sub + L"\\held.dat";
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW(sub.c_str(), nullptr);
    Touch(root + L"\\a.bin", FILE_ATTRIBUTE_READONLY);
    Touch(sub + L"\\b.bin");
    Touch(held);
    FILETIME writtenBefore{};
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExW((root + L"\\a.bin").c_str(), GetFileExInfoStandard, &data);
        writtenBefore = data.ftLastWriteTime;
    }
    HANDLE holder = c.hold ? ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                           : INVALID_HANDLE_VALUE;
    if (c.hold) {
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }

    CRunRecord::Get().Start();
    FilesInUse inUse;
    if (c.freed) {
        std::wstring upper = held;
        for (wchar_t& ch : upper) ch = static_cast<wchar_t>(::towupper(ch));
        inUse.freed.insert(upper);
    }
    LeftoverList leftovers;
    BootPlan bootPlan;
    if (c.dryRun)
        Plan(root, inUse);
    else
        MachinePlace(bootPlan, [](const removal::ItemReport& item) {
            RecordItem(item, RemovedKind::File, false, FilesInUse());
        }).RemoveForRebootPlan(root, leftovers);
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);

    Json doc(cJSON_Parse(CRunRecord::Get().ToJson("plan", c.dryRun, true, "listed", 0, L"").c_str()));
    ASSERT_TRUE(doc);
    const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc.get(), "removed");
    std::set<std::string> files = Strings(cJSON_GetObjectItemCaseSensitive(removed, "files"));
    std::set<std::string> folders = Strings(cJSON_GetObjectItemCaseSensitive(removed, "folders"));
    std::map<std::string, int> deferred;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc.get(), "deferred")) {
        deferred[Str(item, "path")] = cJSON_GetObjectItemCaseSensitive(item, "error")->valueint;
    }
    EXPECT_TRUE(files.count(Narrow(root + L"\\a.bin")));  // read-only goes too
    EXPECT_TRUE(files.count(Narrow(sub + L"\\b.bin")));
    if (std::string(c.heldFate) == "removed") {
        EXPECT_TRUE(files.count(Narrow(held)));
        EXPECT_TRUE(deferred.empty());
        EXPECT_EQ(folders, (std::set<std::string>{Narrow(sub), Narrow(root)}));
    } else {
        EXPECT_EQ(deferred[Narrow(held)], ERROR_SHARING_VIOLATION);
        // The folders holding it stay until the boot as well.
        EXPECT_EQ(deferred[Narrow(sub)], ERROR_DIR_NOT_EMPTY);
        EXPECT_EQ(deferred[Narrow(root)], ERROR_DIR_NOT_EMPTY);
        EXPECT_TRUE(folders.empty());
    }
    if (c.dryRun) {
        // Deciding changed nothing: every file is there, untouched.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(::GetFileAttributesExW((root + L"\\a.bin").c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(::CompareFileTime(&data.ftLastWriteTime, &writtenBefore), 0);
        EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        EXPECT_TRUE(FileExists(sub + L"\\b.bin"));
        EXPECT_TRUE(FileExists(held));
    }
    ::SetFileAttributesW((root + L"\\a.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(
    DryAndReal, RemovalFates,
    ::testing::Values(FateCase{"DryNothingHeld", true, false, false, "removed"},
                      FateCase{"DryHeldByAnotherProgram", true, true, false, "deferred"},
                      FateCase{"DryHeldByAProcessTheRunStops", true, true, true, "removed"},
                      FateCase{"RealHeldByAnotherProgram", false, true, false, "deferred"},
                      FateCase{"RealNothingHeld", false, false, false, "removed"}),
    [](const ::testing::TestParamInfo<FateCase>& info) { return std::string(info.param.name); });

// A restart is needed when something is left for the boot, except the waiting bootstrap's own
// program moved away from its path: left there, it keeps its folder until the boot.
TEST(RunRecord, RestartNeededForWhatIsLeftToTheBootButTheSparedProgramMovedAway) {
    TempDir dir;
    const std::wstring spared = dir / L"Uninstall.exe", other = dir / L"held.dll";
    const struct {
        const char* row;
        bool sparedStays;          // the program still at its path when the removal ends
        std::vector<std::wstring> deferred;
        bool handOverRefused;     // the other file's hand-over refused: kept instead
        bool restart;
    } rows[] = {
        {"nothing left", false, {}, false, false},
        {"a file left", false, {other}, false, true},
        {"only the spared program, moved", false, {spared}, false, false},
        {"only the spared program, in any case", false, {dir / L"UNINSTALL.EXE"}, false, false},
        {"only the spared program, at its path", true, {spared}, false, true},
        {"the spared program and a file", false, {spared, other}, false, true},
        {"a file whose hand-over was refused", false, {other}, true, false},
    };
    CRunRecord& r = CRunRecord::Get();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        r.Start();
        ::DeleteFileW(spared.c_str());
        if (row.sparedStays) Touch(spared);
        r.SetSparedProgram(spared);
        for (const std::wstring& path : row.deferred) r.Deferred(path, ERROR_SHARING_VIOLATION);
        if (row.handOverRefused) r.Kept(other, KeepReason::InUse);
        EXPECT_FALSE(r.HasRemovalEnded());
        r.RemovalEnded();
        EXPECT_TRUE(r.HasRemovalEnded());
        ::DeleteFileW(spared.c_str());  // what counts is where it was when the removal ended
        EXPECT_EQ(r.RestartNeeded(), row.restart);
    }
    r.Start();
    EXPECT_FALSE(r.HasRemovalEnded());
    r.Deferred(spared, ERROR_SHARING_VIOLATION);  // no spared program named: every item counts
    r.RemovalEnded();
    EXPECT_TRUE(r.RestartNeeded());
}

// A dry run's plan of a tree holding a link and folders nested past the length of a plain path:
// nothing of what the link leads to is listed, the deepest file is, nothing changes, and the
// real removal of the same tree then records exactly what the plan listed.
TEST(RunRecord, PlanOfADeepTreeHoldingALinkIsWhatTheRemovalDoes) {
    TempDir dir, outside;
    const std::wstring root = dir / L"product", link = root + L"\\linked";
    ::CreateDirectoryW(root.c_str(), nullptr);
    Touch(outside / L"precious.txt");
    ASSERT_TRUE(MakeLink(link, outside.path()));
    const std::wstring deepest = MakeDeepTree(root + L"\\deep", 200);
    ASSERT_GT(deepest.size(), 400u);

    auto document = [](bool dryRun) {
        return std::string(CRunRecord::Get().ToJson(dryRun ? "plan" : "result", dryRun, true, "listed", 0, L""));
    };
    CRunRecord::Get().Start();
    Plan(root, FilesInUse());
    Json doc(cJSON_Parse(document(true).c_str()));
    ASSERT_TRUE(doc);
    const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc.get(), "removed");
    std::set<std::string> files = Strings(cJSON_GetObjectItemCaseSensitive(removed, "files"));
    std::set<std::string> folders = Strings(cJSON_GetObjectItemCaseSensitive(removed, "folders"));
    EXPECT_TRUE(files.count(Narrow(deepest + L"\\last.bin")));
    EXPECT_TRUE(folders.count(Narrow(deepest)));
    for (const std::string& f : files) EXPECT_EQ(f.find("precious"), std::string::npos) << f;
    EXPECT_TRUE(FileExists(outside / L"precious.txt"));
    EXPECT_TRUE(FileExists(platform::ExtendedPath(deepest + L"\\last.bin")));

    CRunRecord::Get().Start();
    LeftoverList leftovers;
    BootPlan bootPlan;
    MachinePlace(bootPlan, [](const removal::ItemReport& item) {
        RecordItem(item, RemovedKind::File, false, FilesInUse());
    }).RemoveForRebootPlan(root, leftovers);
    Json real(cJSON_Parse(document(false).c_str()));
    ASSERT_TRUE(real);
    // Each entry as one line, "<list> <path>", and the lines one side has and the other not.
    auto lines = [](const cJSON* doc) {
        std::set<std::string> out;
        const cJSON* removedLists = cJSON_GetObjectItemCaseSensitive(doc, "removed");
        for (const char* list : {"files", "folders"})
            for (const std::string& path : Strings(cJSON_GetObjectItemCaseSensitive(removedLists, list)))
                out.insert(std::string(list) + " " + path);
        for (const char* list : {"deferred", "kept"}) {
            const cJSON* item = nullptr;
            cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, list))
                out.insert(std::string(list) + " " + cJSON_GetObjectItemCaseSensitive(item, "path")->valuestring);
        }
        return out;
    };
    const std::set<std::string> planned = lines(doc.get()), done = lines(real.get());
    for (const std::string& line : planned) EXPECT_TRUE(done.count(line)) << "planned only: " << line.substr(0, 160);
    for (const std::string& line : done) EXPECT_TRUE(planned.count(line)) << "done only: " << line.substr(0, 160);
    EXPECT_TRUE(FileExists(outside / L"precious.txt"));
    DropLink(link);
    removal::RemoveTree(root, removal::WalkOptions());
}

// A reader polling the result file while it is rewritten again and again sees one whole
// document or the other, never a part.
TEST(RunRecord, ResultFileIsNeverHalfWritten) {
    TempDir dir;
    const std::wstring path = dir / L"mural_uninst_result.json";
    const std::string small = "{\"kind\":\"result\",\"files\":[]}\n";
    std::string large = "{\"kind\":\"result\",\"files\":[";
    for (int i = 0; i < 8000; ++i) large += (i ? ",\"" : "\"") + std::string("C:\\\\Vela\\\\resources\\\\f") + std::to_string(i) + "\"";
    large += "]}\n";
    ASSERT_TRUE(WriteFileAtomically(path, small));

    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            if (WriteFileAtomically(path, i % 2 ? small : large)) ++writes;
        }
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done) {
        std::string seen = ReadFileBytes(path);
        // A reader that never lets go would hold every rename off: a tool polls, it pauses.
        ::Sleep(1);
        if (seen.empty()) continue;  // opened between the old name's end and the new one's
        ++reads;
        if (seen != small && seen != large) ++torn;
    }
    writer.join();
    EXPECT_EQ(writes, 300);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(ListNames(dir.path(), L"*.tmp").size(), 0u) << "a temporary file was left";

    // A write that cannot finish (a reader that never lets go, without sharing the file's
    // deletion) leaves the last whole file as it was, and nothing of its own.
    HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFileAtomically(path, "{\"partial\":"));
    ::CloseHandle(reader);
    EXPECT_EQ(ReadFileBytes(path), small);
    EXPECT_EQ(ListNames(dir.path(), L"*.tmp").size(), 0u) << "a temporary file was left";
}

// A hard link the user planted in %TEMP% at the plan's or the result's name, or at the name a
// temporary file of this process would take: the file it leads to stays as it was, and the name
// holds the document.
TEST(RunRecord, RunFilesNeverWriteThroughAHardLinkPlantedInTemp) {
    const char kOutside[] = "[boot]\r\n";
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    for (const wchar_t* name : {kResultFileName, kPlanFileName}) {
        for (const std::wstring& at : {std::wstring(name), std::wstring(name) + L"." + pid + L".tmp"}) {
            SCOPED_TRACE(Narrow(at));
            TempDir temp;
            const std::wstring outside = temp / L"system.ini";
            WriteFileBytes(outside, kOutside);
            ASSERT_TRUE(::CreateHardLinkW((temp / at).c_str(), outside.c_str(), nullptr));
            {
                TempFolderAt redirected(temp.path());
                CRunRecord::Get().Start();
                WriteRunFiles(true, "listed", 0);
            }
            EXPECT_EQ(ReadFileBytes(outside), kOutside);
            Json doc(cJSON_Parse(ReadFileBytes(temp / name).c_str()));
            ASSERT_TRUE(doc);
            EXPECT_EQ(Str(doc.get(), "kind"), name == kResultFileName ? "result" : "plan");
        }
    }
}

// A folder or a link at the result's or the plan's name (anyone may make one in
// C:\\Windows\\Temp, a run as SYSTEM's %TEMP%): the file goes beside it and the log says where,
// the entry stays as it was, and the waiting bootstrap reads the result there.
TEST(RunRecord, RunFilesGoBesideANameTakenByAFolderOrALink) {
    const std::wstring id = L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}";
    const struct {
        const wchar_t* name;
        const wchar_t* fresh;
    } files[] = {{kResultFileName, L"mural_uninst_result.1.json"}, {kPlanFileName, L"mural_uninst_plan.1.json"}};
    for (const auto& f : files) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(Narrow(f.name) + (link ? " a link" : " a folder"));
            TempDir temp;
            const std::wstring taken = temp / f.name, elsewhere = temp / L"elsewhere";
            ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
            ASSERT_TRUE(link ? MakeLink(taken, elsewhere) : ::CreateDirectoryW(taken.c_str(), nullptr) != FALSE);
            CSmartLogger::Get().SetPath(temp / L"run.log");
            {
                TempFolderAt redirected(temp.path());
                CRunRecord::Get().Start();
                CRunRecord::Get().SetRunId(id);
                WriteRunFiles(true, "listed", 0);
                EXPECT_TRUE(ResultFileCarries(id));
            }
            Json doc(cJSON_Parse(ReadFileBytes(temp / f.fresh).c_str()));
            ASSERT_TRUE(doc);
            EXPECT_EQ(Str(doc.get(), "kind"), f.name == kResultFileName ? "result" : "plan");
            const std::string log = ReadFileBytes(temp / L"run.log");
            EXPECT_NE(log.find("\\" + Narrow(f.name) + " is taken by " + (link ? "a link" : "a folder") +
                               ": written as "),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("\\" + Narrow(f.fresh) + " instead\r\n"), std::string::npos) << log;
            EXPECT_TRUE(platform::EntryAttributes(taken) & FILE_ATTRIBUTE_DIRECTORY);
            EXPECT_TRUE(ListNames(elsewhere, L"*").empty());
            if (link) DropLink(taken);
        }
    }
}

// A waiting bootstrap's question: did its ready run write its last word, under this run's id?
TEST(RunRecord, ResultFileCarriesOnlyThisRunsLastWord) {
    const std::wstring id = L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}";
    const std::wstring earlier = L"{00000000-0000-0000-0000-000000000000}";
    const struct {
        const char* row;
        const std::wstring* writtenId;  // nullptr: no file
        const char* outcome;
        int exitCode;
        bool carries;
    } rows[] = {
        {"no file", nullptr, "", 0, false},
        {"this run, ended", &id, "removed", 0, true},
        {"this run, refused", &id, "not run", 1602, true},
        {"this run, only started", &id, "started", kNoExitCodeYet, false},
        {"an earlier run", &earlier, "removed", 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        TempDir temp;
        TempFolderAt redirected(temp.path());
        if (r.writtenId) {
            CRunRecord::Get().Start();
            CRunRecord::Get().SetRunId(*r.writtenId);
            WriteRunFiles(false, r.outcome, r.exitCode);
            Json doc(cJSON_Parse(ReadFileBytes(temp / kResultFileName).c_str()));
            ASSERT_TRUE(doc);
            EXPECT_EQ(Str(doc.get(), "run_id"), Narrow(*r.writtenId));
            const cJSON* code = cJSON_GetObjectItemCaseSensitive(doc.get(), "exit_code");
            EXPECT_TRUE(r.exitCode == kNoExitCodeYet ? cJSON_IsNull(code) : cJSON_IsNumber(code));
        }
        EXPECT_EQ(ResultFileCarries(id), r.carries);
    }
    // Cut short, or the name a folder: not a result.
    TempDir temp;
    TempFolderAt redirected(temp.path());
    WriteFileBytes(temp / kResultFileName, "{\"run_id\": \"" + Narrow(id) + "\", \"outcome\": \"removed\"");
    EXPECT_FALSE(ResultFileCarries(id));
    ::DeleteFileW((temp / kResultFileName).c_str());
    ASSERT_TRUE(::CreateDirectoryW((temp / kResultFileName).c_str(), nullptr));
    EXPECT_FALSE(ResultFileCarries(id));
}

}  // namespace
