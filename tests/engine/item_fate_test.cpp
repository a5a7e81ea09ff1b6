/*
 * Checks that DecideFate maps each observed state of an item to exactly one Decision, and that a
 * dry run's removal sink and a real run's sink list the same fates when they meet the same machine
 * state. The first test builds an Observed for each row by running that row's lambda on a default
 * value, then compares the decision. The other two tests set up files, folders and HKLM keys once
 * per case, run the same sink calls with dryRun true and then false, and read each run back
 * through Listed. Each run restarts the shared CRunRecord before acting. Registry state lives
 * under one parent key that is deleted after each case. SetAside moves an existing App Paths key
 * out of the way for one test and puts it back afterwards.
 */
#include "engine/item_fate.h"
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include "base/product_keys.h"
#include "cJSON.h"
#include "engine/boot_plan.h"
#include "engine/removal_sink.h"
#include "engine/run_record.h"
#include "platform/registry.h"
#include "tests/engine/engine_test_support.h"

using engine_testing::Narrow;
using engine_testing::PendingGuard;
using engine_testing::Touch;
using testing_support::TempDir;

namespace {

// Every observed state, and the fate both runs take from it.
TEST(DecideFate, EachObservedStateHasOneFate) {
    // Each ItemKind in the table gets its own item here. userFile is the only file given
    // ItemPlace::User, and the rows below expect it to be kept where the same flags defer
    // machineFile.
    const Item machineFile = PathItem(ItemKind::File, L"C:\\Vela\\a.dll");
    const Item userFile = PathItem(ItemKind::File, L"C:\\users\\u\\Desktop\\Vela.lnk", ItemPlace::User);
    const Item folder = PathItem(ItemKind::EmptyFolder, L"C:\\Program Files\\Arden");
    const Item installDir = PathItem(ItemKind::InstallDir, L"C:\\Vela");
    const Item appPaths = RegistryItem(HKEY_LOCAL_MACHINE, product_keys::kAppPathsKey, L"", KEY_WOW64_32KEY);
    const Item userValue = RegistryItem(HKEY_CURRENT_USER, product_keys::kRunKey, L"DuvuDO", 0);
    const Item service = PathItem(ItemKind::Service, L"dazover");
    const Item task = PathItem(ItemKind::Task, L"DuvuDO");
    const Item hook = PathItem(ItemKind::HookCall, L"C:\\Vela\\Utils\\hook.dll");
    const Item bootEntry = PathItem(ItemKind::BootEntry, L"C:\\Vela\\locked.dll");

    // The `seen` lambda only sets the flags its row names, so every other flag keeps Observed's
    // default. `fate` is the expected Decision, which carries a KeepReason only for Kept rows.
    struct Case {
        const char* what;
        Item item;
        std::function<void(Observed&)> seen;
        Decision fate;
    };
    // Worked pair: "in use in a machine place" sets present and inUse and expects NextBoot. The
    // next row sets the same flags but clears mayHandToBoot, and expects Kept with InUse. Note
    // also that "an install directory not registered yet" leaves present false but sets
    // registeredBeforeRun, and still expects Removed rather than AlreadyGone.
    const Case cases[] = {
        {"a file there", machineFile, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a file missing", machineFile, [](Observed&) {}, {Fate::AlreadyGone}},
        {"in use in a machine place", machineFile, [](Observed& o) { o.present = o.inUse = true; }, {Fate::NextBoot}},
        {"in use where others may change names", machineFile,
         [](Observed& o) { o.present = o.inUse = true; o.mayHandToBoot = false; }, {Fate::Kept, KeepReason::InUse}},
        {"in use in a user place", userFile, [](Observed& o) { o.present = o.inUse = true; },
         {Fate::Kept, KeepReason::InUse}},
        {"access denied in a machine place", machineFile, [](Observed& o) { o.present = o.accessDenied = true; },
         {Fate::NextBoot}},
        {"access denied in a user place", userFile, [](Observed& o) { o.present = o.accessDenied = true; },
         {Fate::Kept, KeepReason::InUse}},
        {"reached through a link", machineFile, [](Observed& o) { o.present = o.throughLink = true; },
         {Fate::Kept, KeepReason::ThroughLink}},
        {"a user place without the user's rights", userFile, [](Observed& o) { o.present = o.noUserRights = true; },
         {Fate::Kept, KeepReason::NoUserRights}},
        {"kept by its step", machineFile,
         [](Observed& o) { o.present = o.stepKeeps = true; o.keepReason = KeepReason::NotSigned; },
         {Fate::Kept, KeepReason::NotSigned}},
        {"a folder that empties once its contents go", folder, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a folder others' files share", folder, [](Observed& o) { o.present = o.othersInside = true; },
         {Fate::Untouched}},
        {"a folder missing", folder, [](Observed&) {}, {Fate::AlreadyGone}},
        {"the install directory emptied", installDir, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"the install directory with what stays in it", installDir,
         [](Observed& o) { o.present = o.othersInside = true; }, {Fate::Untouched}},
        {"a key there", appPaths, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a key missing", appPaths, [](Observed&) {}, {Fate::AlreadyGone}},
        {"an install directory not registered yet", appPaths, [](Observed& o) { o.registeredBeforeRun = true; },
         {Fate::Removed}},
        {"a key outside the product", appPaths, [](Observed& o) { o.present = o.outsideProduct = true; },
         {Fate::Kept, KeepReason::OutsideProduct}},
        {"a user's value without the user's rights", userValue, [](Observed& o) { o.noUserRights = true; },
         {Fate::Kept, KeepReason::NoUserRights}},
        {"a service there", service, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a service marked for deletion", service, [](Observed& o) { o.present = o.markedForDelete = true; },
         {Fate::AlreadyGone}},
        {"no service", service, [](Observed&) {}, {Fate::AlreadyGone}},
        {"a task there", task, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a hook from a protected folder", hook, [](Observed& o) { o.present = true; }, {Fate::Removed}},
        {"a hook from a folder others may change", hook,
         [](Observed& o) { o.present = o.calledFromUnprotected = true; }, {Fate::Untouched}},
        {"a boot entry in a safe place", bootEntry, [](Observed& o) { o.present = true; }, {Fate::NextBoot}},
        {"a boot entry elsewhere", bootEntry, [](Observed& o) { o.present = true; o.mayHandToBoot = false; },
         {Fate::Kept, KeepReason::InUse}},
    };
    // Every row starts from a fresh Observed, so no flag carries over from the row before. On
    // failure the message names the row and prints the actual decision through FateText.
    for (const Case& c : cases) {
        Observed seen;
        c.seen(seen);
        const Decision got = DecideFate(c.item, seen);
        EXPECT_EQ(got, c.fate) << c.what << ": " << Narrow(FateText(got));
    }
}

// Lets unique_ptr free the parsed tree with cJSON_Delete on every return path of Listed.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// Each listed item as one line: "<list> <path or key>[ <name>][ | <reason>]".
std::set<std::string> Listed(bool dryRun) {
    // The run record is serialised with ToJson and parsed back. The result is then flattened into
    // one string per entry. Using a set makes the two runs' listings compare without regard to
    // order.
    std::unique_ptr<cJSON, JsonDeleter> doc(
        cJSON_Parse(CRunRecord::Get().ToJson("plan", dryRun, true, "listed", 0, L"").c_str()));
    std::set<std::string> out;
    // A parse failure gives a one-element set, which differs from every expected listing in these
    // tests, including the empty ones.
    if (!doc) return {"unreadable"};
    const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc.get(), "removed");
    const cJSON* item = nullptr;
    // Path lists hold plain strings. A list that is absent gives a null array, which
    // cJSON_ArrayForEach treats as empty.
    for (const char* list : {"files", "folders", "shortcuts"})
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, list))
            out.insert(std::string(list) + " " + item->valuestring);
    // Key and value entries are objects. "name" is appended only when it is present, so a
    // whole-key entry reads "keys HKLM\..." and a value entry reads "values HKLM\...\Values
    // there".
    for (const char* list : {"keys", "values"})
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, list)) {
            const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
            out.insert(std::string(list) + " " + cJSON_GetObjectItemCaseSensitive(item, "key")->valuestring +
                       (name ? std::string(" ") + name->valuestring : std::string()));
        }
    // deferred and kept sit at the top level of the document, not under "removed". A reason
    // follows " | ", as in "kept HKLM\... | outside the product".
    for (const char* list : {"deferred", "kept"})
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc.get(), list)) {
            const cJSON* reason = cJSON_GetObjectItemCaseSensitive(item, "reason");
            out.insert(std::string(list) + " " + cJSON_GetObjectItemCaseSensitive(item, "path")->valuestring +
                       (reason ? std::string(" | ") + reason->valuestring : std::string()));
        }
    return out;
}

// The parent of every key the sink test makes, so that one tree delete per case clears them all.
constexpr wchar_t kTestKey[] = L"SOFTWARE\\VelaFateTest";

// The key, and in it the value `name` when one is given.
void MakeKey(const std::wstring& key, const wchar_t* name = nullptr) {
    HKEY h = nullptr;
    // The key is created in platform::kProductView with all access. A failed ASSERT here only
    // returns from MakeKey, not from the calling test.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | platform::kProductView,
                                nullptr, &h, nullptr),
              ERROR_SUCCESS);
    if (name) {
        // 4 bytes is L"x" with its terminator: two 2-byte wide characters.
        EXPECT_EQ(::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4), ERROR_SUCCESS);
    }
    ::RegCloseKey(h);
}

// The same machine state met by the dry run's sink and then by the real run's: both list the
// same fates, and those the decision gives.
TEST(DecideFate, BothRunsListTheSameFates) {
    TempDir dir;
    PendingGuard pending;
    const std::wstring folder = dir / L"Arden";
    const std::wstring locked = dir / L"locked.dat";
    const std::wstring key = std::wstring(kTestKey) + L"\\Key";
    const std::wstring valuesKey = std::wstring(kTestKey) + L"\\Values";
    const std::string keyText = "HKLM\\" + Narrow(key), valuesText = "HKLM\\" + Narrow(valuesKey);
    // The in-use case opens this handle and keeps it open through both runs, so both sinks meet a
    // held file. It is closed at the end of each case.
    HANDLE holder = INVALID_HANDLE_VALUE;

    // `before` prepares the machine once per case, `act` makes the same sink calls in each run,
    // and `listed` is the expected flattened record.
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void(IRemovalSink&)> act;
        std::set<std::string> listed;
    };
    // Cases for missing items expect an empty listing in both runs. In "one value there, one
    // missing" only the value that existed is listed. The "others' files share" folder is not
    // listed at all.
    const Case cases[] = {
        {"a key there", [&] { MakeKey(key); },
         [&](IRemovalSink& sink) { sink.RemoveKey({HKEY_LOCAL_MACHINE, key, platform::kProductView}); },
         {"keys " + keyText}},
        {"a key missing", [] {},
         [&](IRemovalSink& sink) { sink.RemoveKey({HKEY_LOCAL_MACHINE, key, platform::kProductView}); }, {}},
        {"a key outside the product, kept by its step", [&] { MakeKey(key); },
         [&](IRemovalSink& sink) {
             sink.KeepKey({HKEY_LOCAL_MACHINE, key, platform::kProductView}, KeepReason::OutsideProduct);
         },
         {"kept " + keyText + " | outside the product"}},
        {"one value there, one missing",
         [&] { MakeKey(valuesKey, L"there"); },
         [&](IRemovalSink& sink) {
             // These c_str pointers stay valid because valuesKey lives for the whole test.
             sink.RemoveValues({{HKEY_LOCAL_MACHINE, valuesKey.c_str(), L"there", platform::kProductView},
                                {HKEY_LOCAL_MACHINE, valuesKey.c_str(), L"missing", platform::kProductView}});
         },
         {"values " + valuesText + " there"}},
        {"a folder that empties once its contents go",
         [&] {
             ::CreateDirectoryW(folder.c_str(), nullptr);
             Touch(folder + L"\\Uninstall.exe");
         },
         [&](IRemovalSink& sink) {
             // The folder's only file is removed first, in the same run. The readme case below,
             // which has no such call, expects the folder to be left out of the listing.
             sink.RemoveNow(folder + L"\\Uninstall.exe");
             sink.RemoveEmptyFolder(folder);
         },
         {"files " + Narrow(folder) + "\\Uninstall.exe", "folders " + Narrow(folder)}},
        {"a folder others' files share",
         [&] {
             ::CreateDirectoryW(folder.c_str(), nullptr);
             Touch(folder + L"\\readme.txt");
         },
         [&](IRemovalSink& sink) { sink.RemoveEmptyFolder(folder); }, {}},
        {"a folder missing", [] {}, [&](IRemovalSink& sink) { sink.RemoveEmptyFolder(folder); }, {}},
        {"a file in use in a machine place",
         [&] {
             Touch(locked);
             // Sharing only FILE_SHARE_READ makes opens that ask for write or delete access fail
             // while this handle is open. The ASSERT leaves only the lambda.
             holder = ::CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(holder, INVALID_HANDLE_VALUE);
         },
         [&](IRemovalSink& sink) { sink.RemoveMachineItem(locked, RemovedKind::File); },
         {"deferred " + Narrow(locked)}},
        {"a file missing", [] {}, [&](IRemovalSink& sink) { sink.RemoveMachineItem(locked, RemovedKind::File); },
         {}},
    };
    // Setup runs once and both runs meet its result, with the dry run first. If the dry run
    // changed the machine, the real run would list something different.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        std::set<std::string> listed[2];
        for (bool dryRun : {true, false}) {
            BootPlan plan;
            plan.AddSafePlace(dir.path());  // as a protected install directory
            std::unique_ptr<IRemovalSink> sink = MakeRemovalSink(RunContext{dryRun, false}, dir.path(), plan);
            CRunRecord::Get().Start();
            c.act(*sink);
            // Index 0 holds the dry run's listing and index 1 the real run's.
            listed[dryRun ? 0 : 1] = Listed(dryRun);
        }
        EXPECT_EQ(listed[0], listed[1]) << "the plan, then what the removal did";
        EXPECT_EQ(listed[1], c.listed);
        // EXPECT failures do not return, so this cleanup runs for every case. The handle is closed
        // before the file is deleted. Deleting paths that a case never made simply fails, and that
        // result is ignored.
        if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
        holder = INVALID_HANDLE_VALUE;
        ::DeleteFileW(locked.c_str());
        ::DeleteFileW((folder + L"\\readme.txt").c_str());
        ::DeleteFileW((folder + L"\\Uninstall.exe").c_str());
        ::RemoveDirectoryW(folder.c_str());
        // Deleting the whole parent tree gives the next case no leftover keys from this one.
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kTestKey, platform::kProductView);
    }
}

// A key of the product's view moved to a name beside it for one scope, then put back.
class SetAside {
public:
    // The key's tree is copied to a name with a fixed suffix, and the original is deleted only if
    // that copy succeeded. If the key cannot be opened, nothing moves and moved_ stays false, so
    // the destructor does nothing.
    explicit SetAside(const std::wstring& key) : key_(key), aside_(key + L".vela-test-aside") {
        HKEY from = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_READ | platform::kProductView, &from) !=
            ERROR_SUCCESS)
            return;
        HKEY to = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, aside_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | platform::kProductView,
                              nullptr, &to, nullptr) == ERROR_SUCCESS) {
            moved_ = ::RegCopyTreeW(from, nullptr, to) == ERROR_SUCCESS;
            ::RegCloseKey(to);
        }
        ::RegCloseKey(from);
        if (moved_) platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, key_.c_str(), platform::kProductView);
    }
    // Whatever now sits at the key is deleted, then the aside copy is copied back and deleted.
    // With moved_ false, a key the test created is not touched here.
    ~SetAside() {
        if (!moved_) return;
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, key_.c_str(), platform::kProductView);
        HKEY from = nullptr, to = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, aside_.c_str(), 0, KEY_READ | platform::kProductView, &from) ==
            ERROR_SUCCESS) {
            if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | platform::kProductView, nullptr, &to, nullptr) == ERROR_SUCCESS) {
                ::RegCopyTreeW(from, nullptr, to);
                ::RegCloseKey(to);
            }
            ::RegCloseKey(from);
        }
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, aside_.c_str(), platform::kProductView);
    }
    // Copying is disabled so that only one object ever restores the key.
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

private:
    std::wstring key_, aside_;
    // Records that the original was copied and deleted. This flag alone gates the restore.
    bool moved_ = false;
};

// A dry run whose bootstrap found the registration gone stands for a real run whose bootstrap
// registers the install directory first: both list the App Paths key as removed.
TEST(DecideFate, AnUnregisteredInstallDirectoryIsPlannedAsTheRealRunMeetsIt) {
    const std::wstring key = product_keys::kAppPathsKey;
    // Whatever an earlier test left registered is put aside and back, so the case always runs.
    SetAside registered(key);
    TempDir dir;
    std::set<std::string> listed[2];
    // The dry run goes first with no key present, so its listing of the key has to come from its
    // RunContext alone.
    for (bool dryRun : {true, false}) {
        BootPlan plan;
        // The dry run's bootstrap found the registration gone.
        std::unique_ptr<IRemovalSink> sink = MakeRemovalSink(RunContext{dryRun, dryRun}, dir.path(), plan);
        CRunRecord::Get().Start();
        // The key is made after the sink exists and the record has started, just before the
        // removal call.
        if (!dryRun) MakeKey(key);  // what the real run's bootstrap did first
        sink->RemoveKey({HKEY_LOCAL_MACHINE, key, platform::kProductView});
        listed[dryRun ? 0 : 1] = Listed(dryRun);
    }
    // Clears whatever the real run left. SetAside's destructor then puts back any original key.
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, key.c_str(), platform::kProductView);
    EXPECT_EQ(listed[0], listed[1]);
    // Both runs must list exactly the App Paths key under "keys", written as "HKLM\" followed by
    // its narrowed name.
    EXPECT_EQ(listed[1], (std::set<std::string>{"keys HKLM\\" + Narrow(key)}));
}

}  // namespace
