// Both halves of the simulated reboot test (reboot_cleanup_test.sh):
//   plan <root>   leaves locked-file leftovers to the reboot cleanup, once with working
//                 pending deletes and once with refused ones (the batch under RunOnce), and
//                 writes the paths that must be gone after the reboot to <root>\expect.txt: the
//                 two holding folders the runs made, then the batch
//   check <root>  waits (bounded) until every expected path is gone; exit code 0 when so
#include <windows.h>
#include <shlwapi.h>
#include <cstdio>
#include <string>
#include <vector>
#include "base/paths.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

constexpr wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";
constexpr wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

void Touch(const std::wstring& path) {
    testing_support::WriteFileBytes(path, "x");
}

std::string Utf8(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::vector<BYTE> ReadPending(DWORD* type) {
    DWORD size = 0;
    std::vector<BYTE> data;
    if (::SHGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, type, nullptr, &size) ==
        ERROR_SUCCESS) {
        data.resize(size);
        ::SHGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, type, data.data(), &size);
    }
    return data;
}

std::wstring MachineTemp() { return MachineTempFolder(); }

int Plan(const std::wstring& root) {
    std::wstring app = root + L"\\app";
    for (const std::wstring& d : {root, app, app + L"\\cache"}) ::CreateDirectoryW(d.c_str(), nullptr);
    Touch(app + L"\\a.dll");
    Touch(app + L"\\c.dll");
    Touch(app + L"\\cache\\d.bin");
    BootPlan plan;
    plan.AddSafePlace(app);  // as a protected install directory
    const std::vector<std::wstring> batchesBefore = testing_support::ListNames(MachineTemp(), L"kzo*.bat");

    // Working registrations: the moved file is pended, then its holding folder.
    // Appended to what the prefix already holds, and that is what is put back below.
    const std::wstring firstHolding = plan.HoldingFolderFor(app.c_str());
    LeftoverList first = {app + L"\\a.dll"};
    plan.ScheduleLeftovers(first, nullptr);
    DWORD type = 0;
    std::vector<BYTE> pending = ReadPending(&type);

    // Refused registrations: everything goes through the batch, in a new holding folder.
    ::SHSetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, REG_SZ, L"x", 4);
    const std::wstring secondHolding = plan.HoldingFolderFor(app.c_str());
    LeftoverList second = {app + L"\\c.dll", app + L"\\cache"};
    // Held open without sharing, so the folder cannot go at once and is handed to the batch.
    HANDLE held = ::CreateFileW((app + L"\\cache\\d.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    plan.ScheduleLeftovers(second, app.c_str());
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    ::SHSetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, REG_MULTI_SZ, pending.data(),
                  static_cast<DWORD>(pending.size()));

    std::vector<std::wstring> expect = {firstHolding, secondHolding};
    for (const std::wstring& name : testing_support::ListNames(MachineTemp(), L"kzo*.bat")) {
        bool old = false;
        for (const std::wstring& before : batchesBefore) old = old || before == name;
        if (!old) expect.push_back(MachineTemp() + L"\\" + name);
    }
    if (expect.size() != 3 || firstHolding.empty() || firstHolding == secondHolding || testing_support::FileExists(app)) {
        std::printf("unexpected plan: %u paths, app %s\n", static_cast<unsigned>(expect.size()),
                    testing_support::FileExists(app) ? "still there" : "gone");
        return 1;
    }
    std::string text;
    for (const std::wstring& path : expect) text += Utf8(path) + "\n";
    return testing_support::WriteFileBytes(root + L"\\expect.txt", text) ? 0 : 1;
}

int Check(const std::wstring& root) {
    std::wstring text = testing_support::ReadUtf8File(root + L"\\expect.txt");
    std::vector<std::wstring> expect;
    for (size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        expect.push_back(text.substr(start, end - start));
    if (expect.size() != 3) return 2;
    bool gone = testing_support::WaitFor(
        [&] {
            for (const std::wstring& path : expect)
                if (testing_support::FileExists(path)) return false;
            return true;
        },
        30000);
    for (const std::wstring& path : expect)
        if (testing_support::FileExists(path)) std::printf("still there: %s\n", Utf8(path).c_str());
    std::wstring batchName = ::PathFindFileNameW(expect.back().c_str());
    DWORD type = 0, size = 0;
    bool runOnceLeft = platform::RegGetValueView(HKEY_LOCAL_MACHINE, kRunOnceKey, batchName.c_str(),
                                                 platform::kProductView, &type, nullptr, &size) == ERROR_SUCCESS;
    if (runOnceLeft) std::printf("RunOnce value still there\n");
    return gone && !runOnceLeft ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    std::wstring mode = argv[1];
    if (mode == L"plan") return Plan(argv[2]);
    if (mode == L"check") return Check(argv[2]);
    return 2;
}
