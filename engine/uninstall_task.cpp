/*
 * Implements the process's single uninstall task, a function-local static object that owns the
 * setup project and the uninstaller built on it. The free functions below reach that same object,
 * so start-up, the screens and shutdown all act on one removal. PreInitCheck must come before
 * InitConfig: it checks the executable's checksum, opens the UI-thread window and loads the
 * archive engine, which InitConfig uses to read the project and then unloads. The game-centre
 * queries read values from the machine's registry in the product's view.
 */
#include "engine/uninstall_task.h"
#include <shlwapi.h>
#include <cwchar>
#include <cwctype>
#include "base/locks.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "base/ui_thread.h"
#include "config/resource_unpack.h"
#include "config/setup_config.h"
#include "engine/image_check.h"
#include "engine/uninstaller.h"
#include "platform/registry.h"

namespace {

using product_keys::kGameCenterKey;

std::wstring ReadGameCenterValue(const wchar_t* name) {
    // The size passed allows 260 characters while the buffer holds 261, so the terminator written
    // at index 260 always fits, even when the stored string has none.
    wchar_t buf[261] = {};
    DWORD type = 0, size = 260 * sizeof(wchar_t);
    if (platform::RegGetValueView(HKEY_LOCAL_MACHINE, kGameCenterKey, name, platform::kProductView, &type, buf,
                                  &size) != ERROR_SUCCESS)
        return std::wstring();
    // A value of any other type, such as a number, is treated as absent.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
    buf[260] = 0;
    return buf;
}

class CUninstallTask final : public IUninstallTask {
public:
    int PreInitCheck() override {
        // A modified or damaged uninstaller no longer matches the image checksum written at
        // build time.
        if (!IsImageChecksumIntact(ProgramPath().c_str())) return 2;
        CreateUIThreadWindow();
        // The copy beside us must be an engine this build vouches for, whatever the install
        // directory holds.
        std::wstring engine = ProgramFolder() + L"\\7z.dll";
        return CResourceUnpack::Load7zEngine(engine.c_str()) ? 0 : 3;
    }

    bool InitConfig(HINSTANCE module, UINT resourceId, const wchar_t* resourceType,
                    const wchar_t* fileName) override {
        bool read = config_.Init(module, resourceId, resourceType, fileName);
        // The configuration is the engine's one use in a run: its megabytes go once it is read.
        CResourceUnpack::Unload7zEngine();
        return read;
    }

    CSetupConfig& Config() { return config_; }
    CUninstaller& Uninstaller() { return uninstaller_; }

    void StartUninstall(IUninstallCallback* callback) override { uninstaller_.Start(callback); }

    void Log(const wchar_t* text) override { LogText(text); }

    // A missing or unreadable "Played" value counts as games not played.
    bool HasNotPlayedGames() override { return ReadGameCenterValue(L"Played").empty(); }

    // The screens' game-centre choice: no step of this uninstall acts on it, so it is not kept.
    void SetUninstallGameCenter(int) override {}

    bool IsGameCenterOurs() override {
        std::wstring vendor = ReadGameCenterValue(L"VendorID");
        // Lowercased so that "mural" matches in any case: a vendor value containing "MURAL" sets
        // the game centre to 1 and returns true.
        for (wchar_t& c : vendor) c = static_cast<wchar_t>(std::towlower(c));
        uninstaller_.SetGameCenter(vendor.find(L"mural") != std::wstring::npos ? 1 : 0);
        return uninstaller_.gameCenter() != 0;
    }

    void SetRemoveUserData(int value) override { uninstaller_.SetRemoveUserData(value); }

    void SetInstallDir(const wchar_t* path) override { uninstaller_.SetInstallDir(path); }

    void GetInstallDir(wchar_t* buffer, int size) override {
        const std::wstring& dir = uninstaller_.installDir();
        // Copies only when the path and its terminator fit: with a size of 260, at most 259
        // characters. Otherwise the buffer is left as it was.
        if (buffer && !dir.empty() && static_cast<int>(dir.size()) < size) std::wcscpy(buffer, dir.c_str());
    }

    void DetachCallback() override { uninstaller_.DetachCallback(); }

    int GetStyleFlag() override { return 1; }
    void Reserved() override {}

private:
    CSetupConfig config_;
    // Declared after config_, so the project exists before the uninstaller that keeps a reference
    // to it is built.
    CUninstaller uninstaller_{config_};
};

}  // namespace

namespace {
CUninstallTask& Task() {
    // Built on the first call, so every free function below shares this one task.
    static CUninstallTask task;
    return task;
}
}  // namespace

IUninstallTask* GetUninstallTask() { return &Task(); }

CSetupConfig& GetSetupConfig() { return Task().Config(); }

void SetUninstallRunContext(const RunContext& run) { Task().Uninstaller().SetRunContext(run); }
void SetUninstallBootPlan(BootPlan* plan) { Task().Uninstaller().SetBootPlan(plan); }

void ShutdownUninstallTask() { Task().Uninstaller().Shutdown(); }

bool IsUninstallRunning() { return Task().Uninstaller().IsRunning(); }

