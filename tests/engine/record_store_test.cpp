// What the run record keeps per path: the digest table through growth and removal, and the
// removed paths spilled to a file and read back in order, or kept in memory when no file can be
// made; and that the record's memory does not grow with the number of files it lists.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "engine/record_store.h"
#include "engine/run_record.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::vector<std::wstring> Read(const RecordSpill& spill, RecordSpill::List list) {
    std::vector<std::wstring> out;
    EXPECT_TRUE(spill.ForEach(list, [&](const std::wstring& path) { out.push_back(path); }));
    return out;
}

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return std::max<size_t>(counters.PrivateUsage, counters.PagefileUsage);
}

TEST(RunRecordStore, DigestSetAgreesWithASetThroughGrowthAndErase) {
    // Keys that share their low bits land in one probe run; 0 is a key like any other (it
    // shares its slot value with 1, a digest as unlikely as any other pair meeting).
    std::vector<unsigned long long> keys{0, 2};
    for (unsigned long long i = 0; i < 6000; ++i) keys.push_back(i % 3 ? i * 0x9E3779B97F4A7C15ULL : (i << 20) | 5);
    PathDigestSet set;
    std::set<unsigned long long> model;
    for (unsigned long long k : keys) EXPECT_EQ(set.Insert(k), model.insert(k).second) << k;
    // Every third key goes, then half of them comes back: the runs stay whole around the holes.
    for (size_t i = 0; i < keys.size(); i += 3) {
        set.Erase(keys[i]);
        model.erase(keys[i]);
    }
    for (size_t i = 0; i < keys.size(); i += 6) EXPECT_EQ(set.Insert(keys[i]), model.insert(keys[i]).second);
    set.Erase(0xDEADBEEFULL);  // not there: nothing changes
    EXPECT_EQ(set.Size(), model.size());
    for (unsigned long long k : keys) EXPECT_EQ(set.Contains(k), model.count(k) == 1) << k;
    set.Clear();
    EXPECT_FALSE(set.Contains(keys[1]));
    EXPECT_TRUE(set.Insert(keys[1]));
}

// Many paths, one far longer than a read of the file, and the three lists interleaved: each
// list comes back whole and in order, from the file and from what is not written yet.
TEST(RunRecordStore, SpillGivesBackEachListInOrder) {
    TempDir dir;
    struct Case {
        const char* name;
        std::wstring folder;
        bool spills;
    } cases[] = {
        {"to a file", dir.path(), true},
        {"no file can be made: in memory", dir / L"missing\\folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSpill spill;
        spill.SetFolder(c.folder);
        std::vector<std::wstring> expected[RecordSpill::kListCount];
        for (int i = 0; i < 3000; ++i) {
            const auto list = static_cast<RecordSpill::List>(i % 7 == 0 ? RecordSpill::kFolders
                                                             : i % 11 == 0 ? RecordSpill::kShortcuts
                                                                           : RecordSpill::kFiles);
            std::wstring path = L"C:\\Program Files\\Vela\\resources\\d" + std::to_wstring(i / 25) + L"\\f" +
                                std::to_wstring(i) + L".dat";
            if (i == 1500) path = L"\\\\?\\C:\\" + std::wstring(40000, L'x');
            if (i == 1501) path = L"C:\\Vela\\\x58C1\x7EB8 \"odd\"\t.jpg";
            spill.Add(list, path);
            expected[list].push_back(path);
        }
        EXPECT_EQ(spill.Spilling(), c.spills);
        EXPECT_EQ(ListNames(dir.path(), L"mural_uninst_record_*.tmp").size(), c.spills ? 1u : 0u);
        for (int list = 0; list < RecordSpill::kListCount; ++list) {
            EXPECT_EQ(spill.Count(static_cast<RecordSpill::List>(list)), expected[list].size());
            EXPECT_TRUE(Read(spill, static_cast<RecordSpill::List>(list)) == expected[list]) << "list " << list;
        }
        // Cleared, the file goes with its handle and a new list starts empty.
        spill.Clear();
        EXPECT_EQ(ListNames(dir.path(), L"mural_uninst_record_*.tmp").size(), 0u);
        spill.Add(RecordSpill::kFiles, L"C:\\Vela\\a.dll");
        EXPECT_EQ(Read(spill, RecordSpill::kFiles), std::vector<std::wstring>{L"C:\\Vela\\a.dll"});
        EXPECT_TRUE(Read(spill, RecordSpill::kFolders).empty());
    }
}

// What the record holds for 40,000 removed files, and what writing its document takes beside
// it, stays far below what a copy of each path would take (some 200 bytes a path here): the
// result file's lists never live in memory.
TEST(RunRecordStore, RecordMemoryDoesNotGrowWithTheFilesItLists) {
    TempDir dir;
    CRunRecord& record = CRunRecord::Get();
    record.SetSpillFolder(dir.path());
    record.Start();
    constexpr size_t kFiles = 40000;
    const size_t before = PrivateBytes();
    for (size_t i = 0; i < kFiles; ++i)
        record.Removed(RemovedKind::File, L"C:\\Program Files\\Vela\\resources\\folder" + std::to_wstring(i / 25) +
                                              L"\\a file of the product " + std::to_wstring(i) + L".dat");
    EXPECT_TRUE(record.IsSpilling());
    size_t peak = PrivateBytes();
    size_t bytes = 0;
    ASSERT_TRUE(record.WriteJson(
        [&](const char*, size_t size) {
            bytes += size;
            peak = std::max(peak, PrivateBytes());
            return true;
        },
        "result", false, true, "removed", 0, L""));
    EXPECT_GT(bytes, kFiles * 60);
    const size_t grown = peak > before ? peak - before : 0;
    EXPECT_LT(grown, kFiles * 48) << "bytes a file: " << grown / kFiles;
    record.Start();
    record.SetSpillFolder(std::wstring());
}

}  // namespace
