// The dry run and the result file through the real program on the sample product (running,
// one file held open by an updater): a dry run changes nothing on the machine, its plan lists
// what a real run then reports, and the real run's report is what is seen from outside.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/e2e/e2e_support.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"
#include "tools/sample_product/inventory.h"
#include "tools/sample_product/result_check.h"

using namespace testing_support;
using namespace e2e;
using sample_product::Item;
using sample_product::RunFile;

namespace {

// Class and interface ids that Tasks() hands to CoCreateInstance to reach the task service,
// spelled out here rather than taken from a library symbol.
const GUID kClsidTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
const GUID kIidTaskService = {0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};

// What a dry run must leave exactly as it was, as one comparable text per part.
struct MachineState {
    // Keyed by full path. Take() fills it from two walks, and the content walk's entries overwrite
    // the plain ones for the same path.
    std::map<std::wstring, std::string> files;  // path -> size, time, attributes, and content for the product's
    // Each holds the whole text of one snapshot, so a dry run passes only if every text matches
    // before and after.
    std::string registry, services, tasks, processes;
};

// Records every entry under `folder` into `out` and recurses into subfolders. `skip` is compared
// against the upper-cased full path, so its entries must be upper-case too: "C:\\WINDOWS" matches
// the entry found as "C:\\Windows".
void WalkFiles(const std::wstring& folder, const std::vector<std::wstring>& skip, bool content,
               std::map<std::wstring, std::string>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = folder + L"\\" + name;
        // A skipped folder is neither recorded nor entered, so its whole subtree drops out.
        if (std::find(skip.begin(), skip.end(), Upper(full)) != skip.end()) continue;
        const bool isFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        std::ostringstream line;
        // A folder's own time moves whenever anything in it comes and goes (the run's files in
        // %TEMP%): its content is compared entry by entry instead.
        if (isFolder) {
            out[full] = "folder";
            // A reparse point is recorded but not followed, so a junction looping back up the tree
            // cannot recurse forever.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) WalkFiles(full, skip, content, out);
            continue;
        }
        // Only the low size word goes into the text.
        line << fd.dwFileAttributes << " " << fd.nFileSizeLow << " " << fd.ftLastWriteTime.dwLowDateTime << ":"
             << fd.ftLastWriteTime.dwHighDateTime;
        // The held file cannot be read; its size and time stand for it.
        if (content) line << " " << ReadFileBytes(full);
        out[full] = line.str();
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

// Appends the key at `path` to `out`, then its values, then each subkey, depth first. Names and
// data are appended as raw bytes, so the text is compared exactly and not read as text. A key that
// cannot be opened adds nothing.
void ExportKey(HKEY root, const std::wstring& path, REGSAM view, std::string& out) {
    // Wine fills the root certificate store from the host's at the prefix's first signature
    // check: the platform's cache, not a change of the run's.
    const std::wstring certificates = L"\\Microsoft\\SystemCertificates";
    // This is a case-insensitive suffix test. Returning before the enumeration also drops every
    // subkey below the certificate store.
    if (path.size() >= certificates.size() &&
        !_wcsicmp(path.c_str() + path.size() - certificates.size(), certificates.c_str()))
        return;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    out += "[" + std::string(path.begin(), path.end()) + "]\n";
    // The first try uses 65536 bytes; larger data is handled by the retry below.
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLen = 16384, type = 0, size = static_cast<DWORD>(data.size());
        LONG rc = ::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data.data(), &size);
        // `size` now holds the needed length. Growing to it and stepping `i` back retries the same
        // index. At i = 0 the unsigned wrap and the ++ bring it back to 0.
        if (rc == ERROR_MORE_DATA) {
            data.resize(size);
            --i;
            continue;
        }
        // This normally ends with ERROR_NO_MORE_ITEMS after the last value.
        if (rc != ERROR_SUCCESS) break;
        out += std::string(reinterpret_cast<const char*>(name), nameLen * sizeof(wchar_t)) + "=" + std::to_string(type) + ":" +
               std::string(reinterpret_cast<const char*>(data.data()), size) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256;
        if (::RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Below an empty path (the whole of HKEY_CURRENT_USER) a subkey's path is its bare name,
        // with no leading backslash.
        ExportKey(root, path.empty() ? name : path + L"\\" + name, view, out);
    }
    ::RegCloseKey(key);
}

// Writes one line per Win32 service with its state and process id, so a service that was stopped,
// started or restarted changes the text.
std::string Services() {
    std::string out;
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    // This stands in as the text on both sides, so the comparison still holds when the manager
    // cannot be opened.
    if (!scm) return "no service manager";
    DWORD needed = 0, count = 0, resume = 0;
    ::EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                            &resume, nullptr);
    // The first call only reports the size needed. The extra 4096 bytes leave room in case
    // services appear between the two calls.
    std::vector<BYTE> buf(needed + 4096);
    // Resetting the resume handle makes the second call list from the first service again.
    resume = 0;
    if (::EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buf.data(),
                                static_cast<DWORD>(buf.size()), &needed, &count, &resume, nullptr)) {
        auto* s = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
        for (DWORD i = 0; i < count; ++i) {
            std::wstring name = s[i].lpServiceName;
            // Each wide character is narrowed to one char.
            out += std::string(name.begin(), name.end()) + " state " + std::to_string(s[i].ServiceStatusProcess.dwCurrentState) +
                   " pid " + std::to_string(s[i].ServiceStatusProcess.dwProcessId) + "\n";
        }
    }
    ::CloseServiceHandle(scm);
    return out;
}

// Lists the tasks in the task scheduler's root folder, hidden ones included, each as its name and
// full XML. Subfolders are not visited.
std::string Tasks() {
    std::string out;
    ::CoInitialize(nullptr);
    ITaskService* service = nullptr;
    ITaskFolder* root = nullptr;
    IRegisteredTaskCollection* tasks = nullptr;
    VARIANT none;
    ::VariantInit(&none);
    BSTR rootName = ::SysAllocString(L"\\");
    // Any step of this chain that fails makes the whole snapshot "no task scheduler" instead.
    if (SUCCEEDED(::CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, kIidTaskService,
                                     reinterpret_cast<void**>(&service))) &&
        SUCCEEDED(service->Connect(none, none, none, none)) && SUCCEEDED(service->GetFolder(rootName, &root)) &&
        SUCCEEDED(root->GetTasks(TASK_ENUM_HIDDEN, &tasks))) {
        LONG count = 0;
        tasks->get_Count(&count);
        // The collection is indexed from 1, so a count of 3 reads items 1, 2 and 3.
        for (LONG i = 1; i <= count; ++i) {
            VARIANT index;
            index.vt = VT_I4;
            index.lVal = i;
            IRegisteredTask* task = nullptr;
            if (FAILED(tasks->get_Item(index, &task))) continue;
            BSTR name = nullptr, xml = nullptr;
            task->get_Name(&name);
            task->get_Xml(&xml);
            std::wstring line = std::wstring(name ? name : L"") + L" " + (xml ? xml : L"");
            // The wide line is kept as its raw UTF-16 bytes, in the same way as ExportKey's names.
            out += std::string(reinterpret_cast<const char*>(line.c_str()), line.size() * sizeof(wchar_t)) + "\n";
            ::SysFreeString(name);
            ::SysFreeString(xml);
            task->Release();
        }
    } else {
        out = "no task scheduler";
    }
    ::SysFreeString(rootName);
    if (tasks) tasks->Release();
    if (root) root->Release();
    if (service) service->Release();
    ::CoUninitialize();
    return out;
}

// Lists the pid and image of each process whose image path starts with one of `folders`.
std::string ProcessesUnder(const std::vector<std::wstring>& folders) {
    std::string out;
    for (const std::wstring& folder : folders)
        for (DWORD pid : ProcessesWithImagePrefix(Upper(folder) + L"\\")) {
            std::wstring image = ImageOf(pid);
            out += std::to_string(pid) + " " + std::string(image.begin(), image.end()) + "\n";
        }
    return out;
}

// The lines of `a` that `b` lacks, printable, for a failure message.
std::string LinesOnlyIn(const std::string& a, const std::string& b) {
    auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    };
    std::vector<std::string> la = split(a), lb = split(b);
    std::sort(lb.begin(), lb.end());
    std::string out;
    int shown = 0;
    for (const std::string& line : la) {
        // `shown` counts only the lines missing from `b`, so at most 12 are printed. With 15 new
        // lines, the last 3 are dropped.
        if (std::binary_search(lb.begin(), lb.end(), line) || ++shown > 12) continue;
        std::string printable;
        // Wide text shows up as each ASCII character followed by a space from its zero high byte,
        // so L"ab" prints "a b ". Bytes of 128 and above are negative as char and print as '.'.
        for (char c : line) printable += (c >= 32 && c < 127) ? c : (c ? '.' : ' ');
        out += "  + " + printable.substr(0, 300) + "\n";
    }
    return out;
}

// Installs the sample product before each test and removes it after. It also gives both tests a
// common uninstall call and a snapshot of the machine.
class DryRunAndResult : public ::testing::Test {
protected:
    void SetUp() override {
        // Stale files from an earlier run are cleared so that every file read later comes from
        // this test.
        for (const std::wstring& f : {log_, plan_, result_, record_}) ::DeleteFileW(f.c_str());
        std::wstring args = L"/payload=\"" + ExeFolder() + L"\\fixtures\" /run=quit /hold";
        // The installer must exit 0 within kBound. The install folder is then taken from the
        // product's App Paths registration.
        ASSERT_EQ(RunAndWait(ExeFolder() + L"\\tools\\sample_install.exe", args, L"", {}, kBound), 0u);
        installDir_ = ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe",
                                    L"path");
        ASSERT_TRUE(::PathIsDirectoryW(installDir_.c_str())) << ::testing::PrintToString(installDir_);
    }

    void TearDown() override {
        // Processes from the fixtures are stopped before the uninstaller runs, and again after it
        // for any started since.
        KillProcessesUnder(ExeFolder() + L"\\fixtures");
        // The uninstaller is run only while it is still in place, so it is skipped after a real
        // run has taken it away.
        if (FileExists(installDir_ + L"\\Uninstall.exe")) Uninstall(L"/S /WAIT");
        KillProcessesUnder(ExeFolder() + L"\\fixtures");
        RemoveTree(installDir_);
    }

    RunResult Uninstall(const std::wstring& args) {
        // VELA_RECORD tells the hooks where to write. An empty record file afterwards means no
        // hook was called.
        return RunUninstaller(installDir_ + L"\\Uninstall.exe", args, {L"VELA_RECORD=" + record_});
    }

    // Takes the snapshot that a dry run must leave unchanged. The run's own four files in %TEMP%
    // are left out, since the run is allowed to write them.
    MachineState Take() const {
        MachineState m;
        // Everything on the drive but Windows' own folder; of %TEMP%, all but what the run writes.
        std::vector<std::wstring> skip = {Upper(L"C:\\windows"), Upper(log_), Upper(plan_), Upper(result_), Upper(record_)};
        WalkFiles(L"C:", skip, false, m.files);
        // The product's files and the user's, byte for byte.
        std::map<std::wstring, std::string> content;
        WalkFiles(installDir_, {}, true, content);
        WalkFiles(SpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\duvudo", {}, true, content);
        // These overwrite the size-and-time lines for the same paths with lines that carry the
        // content as well.
        for (auto& c : content) m.files[c.first] = c.second;
        // SOFTWARE is read in both the 32-bit and the 64-bit view, so a write to either view shows
        // up.
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) ExportKey(HKEY_LOCAL_MACHINE, L"SOFTWARE", view, m.registry);
        ExportKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, m.registry);
        // Session Manager is where Windows records file renames left for the next boot.
        ExportKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, m.registry);
        ExportKey(HKEY_CURRENT_USER, L"", 0, m.registry);
        m.services = Services();
        m.tasks = Tasks();
        // Covers both the installed product and the fixture updater, which holds a file open.
        m.processes = ProcessesUnder({installDir_, ExeFolder() + L"\\fixtures"});
        return m;
    }

    std::wstring installDir_;
    // These four files are cleared in SetUp, left out of every snapshot, and read back by the
    // tests.
    const std::wstring log_ = TempFolder() + L"\\mural_uninst.log";
    const std::wstring plan_ = TempFolder() + L"\\mural_uninst_plan.json";
    const std::wstring result_ = TempFolder() + L"\\mural_uninst_result.json";
    const std::wstring record_ = TempFolder() + L"\\vela_result_hooks.txt";
};

// "/S /LIST" goes as far as deciding: files, registry, services, tasks and the running product
// are as they were, no hook ran and nothing was sent; only the plan, the result and the log.
TEST_F(DryRunAndResult, DryRunChangesNothing) {
    const std::wstring engine = ExeFolder() + L"\\fixtures\\7z.dll";
    // The rows below delete and rewrite these values through the guards.
    const RegValueGuard registration(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe", L"path");
    // The machine identifier's caches: a first computation would write them.
    const RegValueGuard midCache[] = {{HKEY_LOCAL_MACHINE, L"Software\\Orbit2\\Dazare", L"mid"},
                                      {HKEY_LOCAL_MACHINE, L"Software\\Orbit2\\Dazare", L"mid_old"},
                                      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\ComOrbit", L"m2"},
                                      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\ComOrbit", L"m2_old"}};
    // The rows use this to move the main program away and back.
    auto mainExe = [](const std::wstring& dir) { return dir + L"\\duvudo.exe"; };
    const struct {
        const char* row;
        const wchar_t* args;
        // `fault` breaks the install before a run and `mend` undoes it afterwards. Either can be
        // null. A row without `mend`, such as the one that deletes the machine identifier caches,
        // leaves its fault in place for the rows after it.
        std::function<void(const std::wstring&)> fault, mend;
        DWORD code;
        const char* outcome;
        const char* logLine;  // why, when the run cannot go on
    } rows[] = {
        {"silent list", L"/S /LIST", nullptr, nullptr, 0, "listed", nullptr},
        {"silent list, waiting", L"/S /LIST /WAIT", nullptr, nullptr, 0, "listed", nullptr},
        {"damaged: no archive engine", L"/S /LIST",
         [](const std::wstring& dir) { ::DeleteFileW((dir + L"\\Utils\\7z.dll").c_str()); },
         [&](const std::wstring& dir) { ::CopyFileW(engine.c_str(), (dir + L"\\Utils\\7z.dll").c_str(), FALSE); },
         1603, "failed", "cannot copy "},
        {"no machine identifier cached yet", L"/S /LIST",
         [&](const std::wstring&) {
             // Each cache value is deleted, so the dry run would have to compute the identifier
             // afresh. Its writes would then show as registry changes.
             for (const RegValueGuard& value : midCache) value.Delete();
         },
         nullptr, 0, "listed", nullptr},
        {"registration gone", L"/S /LIST", [&](const std::wstring&) { registration.Delete(); },
         [&](const std::wstring& dir) { registration.SetString(dir); }, 0, "listed",
         "install directory not registered: the own folder "},
        {"registration and main program gone", L"/S /LIST",
         [&](const std::wstring& dir) {
             // With neither the registration nor the main program in place, the run is expected to
             // refuse its own folder and fail with 1603.
             registration.Delete();
             ::MoveFileW(mainExe(dir).c_str(), (mainExe(dir) + L".away").c_str());
         },
         [&](const std::wstring& dir) {
             ::MoveFileW((mainExe(dir) + L".away").c_str(), mainExe(dir).c_str());
             // This puts the install folder back as the registration's value for the rows that
             // follow.
             registration.SetString(dir);
         },
         1603, "failed", "own folder refused as install directory: "},
    };
    HttpSink sink(VELA_SINK_PORT);
    // A port of 0 means the sink could not take VELA_SINK_PORT, so any request sent would go
    // unseen.
    ASSERT_NE(sink.port(), 0) << "the sink port is taken";
    // The rows run in table order against one install. Each snapshot is taken after the row's
    // fault, so the fault itself never counts as a change.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        if (r.fault) r.fault(installDir_);
        // Deleting the old plan and result ensures what is read below was written by this row's
        // run.
        for (const std::wstring& f : {plan_, result_}) ::DeleteFileW(f.c_str());
        const MachineState before = Take();
        RunResult run = Uninstall(r.args);
        EXPECT_EQ(run.bootstrapCode, r.code);  // the dry run waits for its decision, "/WAIT" or not
        // This checks that no copy of the bootstrap program is still running when the bootstrap
        // ends.
        EXPECT_EQ(run.copiesRunningAtBootstrapEnd, 0);
        const MachineState after = Take();

        for (const auto& f : before.files) {
            auto it = after.files.find(f.first);
            if (it == after.files.end())
                ADD_FAILURE() << "gone: " << ::testing::PrintToString(f.first);
            else if (it->second != f.second)
                ADD_FAILURE() << "changed: " << ::testing::PrintToString(f.first);
        }
        for (const auto& f : after.files)
            if (!before.files.count(f.first)) ADD_FAILURE() << "new: " << ::testing::PrintToString(f.first);
        // Only lines added or changed in `after` are printed. Lines that were removed show up as a
        // failure without detail.
        EXPECT_TRUE(before.registry == after.registry) << "the registry changed:\n" << LinesOnlyIn(after.registry, before.registry);
        EXPECT_EQ(before.services, after.services);
        EXPECT_TRUE(before.tasks == after.tasks) << "the tasks changed";
        EXPECT_EQ(before.processes, after.processes) << "a process was stopped or started";
        EXPECT_EQ(ReadFileBytes(record_), "") << "a hook was called";

        RunFile result;
        std::string error;
        // A result file is expected even when the run fails with 1603.
        ASSERT_TRUE(sample_product::ReadRunFile(result_, &result, &error)) << error;
        EXPECT_TRUE(result.dryRun);
        EXPECT_EQ(result.outcome, r.outcome);
        EXPECT_EQ(result.exitCode, static_cast<int>(r.code));
        EXPECT_TRUE(result.files.empty() && result.deferred.empty()) << "a dry run's result lists nothing done";
        if (r.code == 0) {
            RunFile plan;
            ASSERT_TRUE(sample_product::ReadRunFile(plan_, &plan, &error)) << error;
            EXPECT_EQ(plan.kind, "plan");
            // The plan is read only when the row expects success. A failed run is checked by its
            // log line instead.
            EXPECT_GT(plan.files.size(), 2400u);
            // The updater's file would wait for the boot: an open that changes nothing says so.
            EXPECT_EQ(plan.deferredErrors[Upper(installDir_ + L"\\updatecache.dat")], 32u);
            // The user's own list file must appear in the plan as kept, not deleted.
            EXPECT_EQ(plan.kept.count(Upper(installDir_ + L"\\我的壁纸清单.txt")), 1u);
            EXPECT_GE(plan.hooks.size(), 5u);
            std::string log = ReadFileBytes(log_);
            EXPECT_NE(log.find("would leave for the next boot "), std::string::npos);
            EXPECT_NE(log.find("would keep "), std::string::npos);
            EXPECT_NE(log.find("would call "), std::string::npos);
        }
        if (r.logLine) {
            // The log text must contain the row's reason, such as "cannot copy " when the archive
            // engine is missing.
            EXPECT_NE(ReadFileBytes(log_).find(r.logLine), std::string::npos) << r.logLine;
        }
        // This runs only when the row's checks have gone through without an ASSERT ending the
        // test.
        if (r.mend) r.mend(installDir_);
    }
    // This is checked once across all rows: no request reached the sink.
    EXPECT_TRUE(sink.Requests().empty()) << "a dry run sent " << sink.Requests().size() << " requests";
}

// The plan of a dry run and the result of the real run after it list the same items, and the
// result lists exactly what is seen from outside afterwards.
TEST_F(DryRunAndResult, PlanMatchesResultAndResultMatchesTheMachine) {
    HttpSink sink(VELA_SINK_PORT);
    // The dry run goes first, so its plan describes the same machine the real run then meets.
    ASSERT_EQ(Uninstall(L"/S /LIST").bootstrapCode, 0u);
    RunFile plan, result;
    std::string error;
    ASSERT_TRUE(sample_product::ReadRunFile(plan_, &plan, &error)) << error;

    const std::vector<Item> before = sample_product::TakeInventory(installDir_);
    // Both are taken before the real run and compared with its result and the later inventory.
    const std::vector<std::wstring> filesBefore = sample_product::RemainingFiles(installDir_);
    RunResult run = Uninstall(L"/S /WAIT");
    // 3010 is expected because the held file can only be removed at the next boot.
    EXPECT_EQ(run.bootstrapCode, 3010u);
    const std::vector<Item> after = sample_product::TakeInventory(installDir_);
    ASSERT_TRUE(sample_product::ReadRunFile(result_, &result, &error)) << error;

    EXPECT_FALSE(result.dryRun);
    // Each run under its own id; the plan and the dry run's result share theirs.
    EXPECT_EQ(result.runId.size(), 38u);
    // The real run gets its own id, so a result cannot be mistaken for the dry run's plan.
    EXPECT_NE(result.runId, plan.runId);
    EXPECT_EQ(result.outcome, "removed, restart needed");
    EXPECT_EQ(result.exitCode, 3010);
    // The paths are compared in upper case so that a difference only in letter case still counts
    // as a match.
    EXPECT_EQ(Upper(result.installDir), Upper(installDir_));
    EXPECT_LE(result.started, result.ended);
    // Each difference is returned as a text and reported as its own failure, so one run can show
    // all of them at once.
    for (const std::wstring& d : sample_product::ComparePlanWithResult(plan, result))
        ADD_FAILURE() << ::testing::PrintToString(d);
    for (const std::wstring& d : sample_product::CompareWithMachine(result, before, after, filesBefore))
        ADD_FAILURE() << ::testing::PrintToString(d);

    // Every hook ran and says how; every step was timed.
    ASSERT_GE(result.hooks.size(), 5u);
    // The accepted forms are "called", a text starting "returned " (9 characters) or one starting
    // "exit code " (10 characters). For example, L"returned 0" passes.
    for (const sample_product::HookCall& h : result.hooks)
        EXPECT_TRUE(h.result == L"called" || h.result.compare(0, 9, L"returned ") == 0 || h.result.compare(0, 10, L"exit code ") == 0)
            << ::testing::PrintToString(h.path + L" " + h.result);
    std::vector<std::string> steps;
    for (const auto& s : result.steps) {
        steps.push_back(s.first);
        EXPECT_GE(s.second, 0.0);
    }
    // Each named step must appear at least once. Their order is not checked, and extra steps are
    // allowed.
    for (const char* step : {"hooks", "stop processes", "shortcuts", "registry", "autorun", "service", "files", "reboot plan"})
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
}

}  // namespace
