// What the run modes of start-up share: the product's names, the install directory as the
// registration gives it, and the run modes' own entry points. Private to app/.
#pragma once
#include <windows.h>
#include <string>
#include "app/run_outcome.h"
#include "base/product_keys.h"
#include "engine/run_context.h"
#include "platform/message_loop.h"
#include "sysinfo/machine_id.h"

class BootPlan;

namespace startup {

using product_keys::kAppPathsKey;
using product_keys::kUninstallKey;

constexpr wchar_t kMainExe[] = L"duvudo.exe";
constexpr wchar_t kProductId[] = L"mural";
constexpr wchar_t kChkWord[] = L"mufflet";
constexpr wchar_t kFailGuid[] = L"{720260B5-154E-483f-A485-0B46C3D6C50D}";
constexpr wchar_t kDamagedText[] = L"卸载程序已被破坏，请重新下载安装后再进行卸载";
constexpr wchar_t kEngineDamagedText[] = L"7z.dll文件破坏，请重新下载安装后进行卸载";
constexpr wchar_t kAlreadyRunningText[] = L"安装或卸载程序已经在运行,点击“确定”退出";
constexpr int kRunFolderAttempts = 10;
// How long the end of a run waits for statistics events still on their way.
constexpr DWORD kReportDrainMs = 5000;
// Longest wait for a removal still running when the message loop ends: far beyond any real
// removal, short of a hang.
constexpr DWORD kRemovalDrainMs = 10 * 60 * 1000;
constexpr wchar_t kProductTitle[] = L"Vela动态壁纸";

extern platform::CAppModule g_module;

// A dry run leaves the machine identifiers' cache as it found it.
inline MidCache MidCacheFor(const RunContext& run) { return run.dryRun ? MidCache::Leave : MidCache::Write; }

bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
// The install directory, only when the value passes the checks the uninstall relies on; a value
// that is there but refused is logged with the reason.
bool ReadValidInstallDir(std::wstring& dir);
std::wstring ParentProcessPath();
void OpenProductSite();

// The bootstrap (app/bootstrap.cpp). With `readyRun`, the started copy's process handle is kept
// there for the caller to wait on.
bool Bootstrap(const wchar_t* commandLine, const RunContext& run, HANDLE* readyRun);
// The run folder the bootstrap filled and started its copy from.
extern std::wstring g_runFolder;
// Removes what the bootstrap put into a run folder, and the folder.
void RemoveRunFolder(const std::wstring& folder);
// "/S /WAIT": the ready run's end and its own exit code, within a bound.
RunReached WaitForReadyRun(HANDLE process);
// The ready run (app/ready_run.cpp), up to the point it reached. It completes `run` with what
// only it learns (RunContext::registersInstallDir) before the removal is handed the context.
RunReached ReadyRun(HINSTANCE instance, RunContext& run);
// The last action of a ready run: the temporary run folder it runs from goes, what is in use in
// it with the run's `bootPlan`.
void EndReadyRun(const std::wstring& ownFolder, const RunContext& run, BootPlan& bootPlan);
// The repair run, "/K" (app/repair_run.cpp): false when it refused (logged). What is in use goes
// to the run's `bootPlan`.
bool RepairProduct(BootPlan& bootPlan);

}  // namespace startup
