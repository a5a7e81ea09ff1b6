// The setup project's two hook lists, run by the uninstall worker before files are removed.
#include <windows.h>
#include <shlwapi.h>
#include <string>
#include "base/log.h"
#include "config/setup_config.h"
#include "engine/install_path.h"
#include "engine/product_hooks.h"
#include "engine/program_calls.h"
#include "platform/handles.h"
#include "platform/signer.h"

namespace {

constexpr int kDefaultExeWait = 50000;
// A rundll item's longest wait: the project could otherwise hold the removal for days.
constexpr int kMaxRundllWait = 60000;

// Export names are narrow: the thread's ANSI code page decides their bytes.
std::string ToThreadAnsi(const wchar_t* text) {
    int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// 0 or more than 50000 ms becomes 50000. A negative value would turn into an endless wait once
// taken as unsigned, so it gets the default as well.
unsigned long ExeWaitTime(int waitTime) {
    return (waitTime <= 0 || waitTime > kDefaultExeWait) ? kDefaultExeWait : static_cast<unsigned long>(waitTime);
}

}  // namespace

unsigned long RundllWaitMs(int waitTime) {
    if (waitTime < 0) return kDefaultExeWait;  // as unsigned it would wait for ever
    return waitTime > kMaxRundllWait ? kMaxRundllWait : static_cast<unsigned long>(waitTime);
}

bool CSetupConfig::RunUninstallCalls(const wchar_t* installDir, bool dryRun) const {
    if (!installDir) return false;
    for (const CallProgramItem& item : uninstallCalls_) {
        std::wstring path;
        if (!JoinInsideInstallDir(installDir, item.fileName, &path)) continue;
        if (!::PathFileExistsW(path.c_str())) {
            Log(L"file[%s] is not exist", path.c_str());
            continue;
        }
        if (!HookPlaceAllowed(installDir, path)) continue;
        // Held from the check until the call is over: the file checked is the file started or
        // loaded.
        platform::UniqueFile held;
        bool signedOk = item.signType[0] ? HoldSignedBy(path.c_str(), item.signType, &held)
                                         : HoldPublisherSigned(path.c_str(), &held);
        if (!signedOk) {
            Log(L"check sign fail, signType[%s], filepath[%s]", item.signType, path.c_str());
            continue;
        }
        if (_wcsicmp(item.type, L"exe") == 0) {
            RunHookProgram(path.c_str(), item.cmdline, false, item.sync != 0, ExeWaitTime(item.waitTime), dryRun);
        } else if (_wcsicmp(item.type, L"dll") == 0) {
            std::string funcName = ToThreadAnsi(item.funcName);
            CallDllFunction(path.c_str(), funcName.c_str(), item.para, false, dryRun);
        }
    }
    return true;
}

bool CSetupConfig::RunRundllItems(const wchar_t* installDir, bool dryRun) const {
    if (!installDir) return false;
    std::wstring launcher = RundllLauncherPath(installDir);
    // The launcher and each item's DLL are held from their checks until the launcher is done
    // with them (or its wait is over), so what runs is what was checked.
    platform::UniqueFile heldLauncher;
    if (::PathFileExistsW(launcher.c_str()) && !HookPlaceAllowed(installDir, launcher)) return false;
    if (!HoldPublisherSigned(launcher.c_str(), &heldLauncher)) return false;
    for (const RundllItem& item : rundllItems_) {
        std::wstring path;
        if (!JoinInsideInstallDir(installDir, item.fileName, &path)) continue;
        if (!::PathFileExistsW(path.c_str())) {
            Log(L"file[%s] is not exist", path.c_str());
            continue;
        }
        if (!HookPlaceAllowed(installDir, path)) continue;
        // The launcher is signed, but it runs whatever DLL it is given, elevated: the DLL itself
        // must be the publisher's too.
        platform::UniqueFile heldDll;
        if (!HoldPublisherSigned(path.c_str(), &heldDll)) {
            Log(L"file[%s] check sign fail.", path.c_str());
            continue;
        }
        std::wstring cmd = L"--dll=\"" + path + L"\" --entry=" + item.entry + L" " + item.cmdline;
        RunHookProgram(launcher.c_str(), cmd.c_str(), false, true, RundllWaitMs(item.waitTime), dryRun);
    }
    return true;
}
