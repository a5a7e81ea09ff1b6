// The repair run ("/K"): puts the installed product's shortcuts, uninstall entry and autorun back.
#include <windows.h>
#include <shlobj.h>
#include "app/run_common.h"
#include "base/paths.h"
#include "base/held_folder.h"
#include "base/log.h"
#include "base/product_keys.h"
#include "base/secure_folder.h"
#include "build_settings.h"
#include "engine/autorun.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "engine/install_path.h"
#include "engine/program_calls.h"
#include "platform/registry.h"
#include "sysinfo/system_info.h"

namespace startup {
namespace {

// Writes one REG_SZ value under the product's uninstall key in the product's registry view; the
// byte count includes the terminating null, so "abc" is stored as (3 + 1) * 2 = 8 bytes.
void SetUninstallValue(const wchar_t* name, const std::wstring& value) {
    platform::RegSetValueView(HKEY_LOCAL_MACHINE, product_keys::kUninstallKey, name, platform::kProductView,
                              REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

// Returns false only when the install directory cannot be held or is not protected; the outcomes
// of the shortcut, registry, INI and autorun steps never change the result.
bool RepairProduct(BootPlan& bootPlan) {
    std::wstring installDir;
    // With no valid registration there is nothing to put back, which counts as repaired, not
    // refused.
    if (!ReadValidInstallDir(installDir)) return true;
    // The repair registers the product's program to start elevated at every logon and writes into
    // its folder: only for a folder no standard user can change.
    HeldFolder held;
    std::wstring why;
    // The folder stays held for the whole repair, and the INI write near the end goes through this
    // held handle rather than by path.
    if (!held.Open(installDir, &why)) {
        Log(L"repair refused: install directory not held: %s: nothing is put back", why.c_str());
        return false;
    }
    PlaceVerdict verdict = InspectPlace(installDir);
    // Only logged: the decision below rests on isProtected alone.
    if (verdict.unknowable)
        Log(L"install directory %s: this system keeps no file descriptors, its protection cannot be checked",
            installDir.c_str());
    if (!verdict.isProtected) {
        Log(L"repair refused: install directory not protected: %s (%s): nothing is put back", installDir.c_str(),
            verdict.why.c_str());
        return false;
    }
    std::wstring mainExe = JoinPath(installDir, kMainExe);
    std::wstring uninstaller = JoinPath(installDir, L"Uninstall.exe");

    // Both desktops are cleared under both shortcut names before any new shortcut is made.
    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY}) {
        std::wstring desktop = SpecialFolder(csidl);
        if (desktop.empty()) continue;
        // The common desktop is the machine's; the user's own is a user place.
        for (const std::wstring& name : {std::wstring(L"Vela壁纸.lnk"), std::wstring(kProductTitle) + L".lnk"}) {
            // Only machine places get the run's boot plan; user places get none.
            if (csidl == CSIDL_DESKTOPDIRECTORY)
                UserPlace().Remove(JoinPath(desktop, name));
            else
                MachinePlace(bootPlan).Remove(JoinPath(desktop, name));
        }
    }
    std::wstring commonPrograms = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    if (!commonPrograms.empty()) {
        // The common Start menu loses both folders, the user's own Programs only the first name.
        MachinePlace(bootPlan).Remove(JoinPath(commonPrograms, L"Vela壁纸"));
        MachinePlace(bootPlan).Remove(JoinPath(commonPrograms, kProductTitle));
    }
    std::wstring programs = SpecialFolder(CSIDL_PROGRAMS);
    if (!programs.empty()) UserPlace().Remove(JoinPath(programs, L"Vela壁纸"));

    // The uninstall entry is written only when the shortcuts were made; the INI and autorun steps
    // below run either way.
    if (CreateProductShortcuts(mainExe, uninstaller)) {
        std::wstring version;
        GetFileVersionText(mainExe.c_str(), version);
        SetUninstallValue(L"DisplayIcon", JoinPath(installDir, L"Utils\\zadevivizoraz.ico"));
        SetUninstallValue(L"DisplayName", kProductTitle);
        SetUninstallValue(L"DisplayVersion", version);
        SetUninstallValue(L"InstallLocation", installDir);
        SetUninstallValue(L"Publisher", kPublisherName);
        // Quoted: unquoted, a path with spaces lets Windows try "C:\\Program.exe" first.
        SetUninstallValue(L"UninstallString", L"\"" + uninstaller + L"\"");
        // With "/S /WAIT" the bootstrap runs silently and waits for the ready run, so a deployment
        // tool receives the ready run's exit code.
        SetUninstallValue(L"QuietUninstallString", L"\"" + uninstaller + L"\" /S /WAIT");
        SetUninstallValue(L"URLInfoAbout", L"");
    }

    // A failed write is logged and the repair still goes on.
    if (!SetIniValueIn(held.get(), L"config.set", L"auto_run", L"open", L"1"))
        Log(L"write open to %s failed, error=%lu", JoinPath(installDir, L"config.set").c_str(), ::GetLastError());
    AutorunRequest request;
    request.executable = mainExe.c_str();
    request.delaySeconds = 60;
    RegisterAutorun(request);
    return true;
}

}  // namespace startup
