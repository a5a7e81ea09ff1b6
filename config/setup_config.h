// The setup project: what belongs to the product, read from the project document that travels
// inside the executable's configuration archive.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "config/root_dir_list.h"
#include "config/xml_archive.h"

// One hook program or DLL export to call; every text field holds at most 259 units.
struct CallProgramItem {
    wchar_t fileName[260];  // relative to the install directory
    wchar_t type[260];      // "exe" or "dll"
    wchar_t funcName[260];  // the DLL export
    wchar_t para[260];      // argument of the DLL export
    wchar_t cmdline[260];   // command line of a program
    wchar_t signType[260];  // required signer; empty for the publisher
    int waitTime;           // milliseconds
    int sync;               // non-zero: wait for the program
};

// One DLL entry point run through the product's rundll launcher.
struct RundllItem {
    wchar_t fileName[260];  // relative to the install directory
    wchar_t entry[260];
    wchar_t cmdline[260];
    int waitTime;  // milliseconds
};

// One window class to be asked to close before files are removed.
struct CloseProgramItem {
    wchar_t windowClass[200];
    UINT message;  // WM_CLOSE, WM_QUIT or WM_COMMAND
    int wParam;
    int lParam;
    int timeout;  // milliseconds
};

// Root-key names of the project's HKEY attribute (case-insensitive); anything else is
// HKEY_LOCAL_MACHINE. The reverse lookup answers null for a key not in the table.
HKEY RootKeyFromName(const wchar_t* name);
const wchar_t* RootKeyName(HKEY root);
// "WM_CLOSE" 16, "WM_QUIT" 18, "WM_COMMAND" 273, matched exactly; anything else 16.
UINT WindowMessageFromName(const wchar_t* name);

struct ISetupConfig {
    virtual bool Init(HMODULE module, UINT resourceId, const wchar_t* resourceType,
                      const wchar_t* projectFileName) = 0;
    virtual int GetMinimizeSpace() = 0;
    virtual IUninstallRootDirList& GetRootDirList() = 0;
    virtual bool GetVersion(wchar_t* buffer, int size) = 0;
    virtual bool GetMainApp(wchar_t* buffer, int size) = 0;
    virtual HKEY GetRegAppPathRoot() = 0;
    virtual bool GetRegAppPathSubKey(wchar_t* buffer, int size) = 0;
    virtual bool GetRegAppPathValue(wchar_t* buffer, int size) = 0;
    virtual int GetCloseProgramCount() = 0;
    virtual bool GetCloseProgram(int index, CloseProgramItem* out) = 0;
    virtual bool GetCheckFile(int index, wchar_t* buffer, int size) = 0;
    virtual int GetCheckFileCount() = 0;
    virtual bool GetInstallCall(int index, CallProgramItem* out) = 0;
    virtual int GetInstallCallCount() = 0;
    virtual bool GetUninstallCall(int index, CallProgramItem* out) = 0;
    virtual int GetUninstallCallCount() = 0;
    virtual int GetFileCount() = 0;

protected:
    ~ISetupConfig() = default;
};

class CSetupConfig : public ISetupConfig {
public:
    CSetupConfig() = default;
    CSetupConfig(const CSetupConfig&) = delete;
    CSetupConfig& operator=(const CSetupConfig&) = delete;

    // Unpacks the archive resource (the 7z engine must be loaded) and reads the project.
    bool Init(HMODULE module, UINT resourceId, const wchar_t* resourceType,
              const wchar_t* projectFileName) override;
    int GetMinimizeSpace() override { return minimizeSpace_; }
    IUninstallRootDirList& GetRootDirList() override { return rootDirList_; }
    bool GetVersion(wchar_t* buffer, int size) override;
    bool GetMainApp(wchar_t* buffer, int size) override;
    HKEY GetRegAppPathRoot() override { return regRoot_; }
    // The sub-key exactly as the project writes it.
    bool GetRegAppPathSubKey(wchar_t* buffer, int size) override;
    bool GetRegAppPathValue(wchar_t* buffer, int size) override;
    int GetCloseProgramCount() override { return static_cast<int>(closePrograms_.size()); }
    bool GetCloseProgram(int index, CloseProgramItem* out) override;
    bool GetCheckFile(int index, wchar_t* buffer, int size) override;
    int GetCheckFileCount() override { return static_cast<int>(checkFiles_.size()); }
    bool GetInstallCall(int index, CallProgramItem* out) override;
    int GetInstallCallCount() override { return static_cast<int>(installCalls_.size()); }
    bool GetUninstallCall(int index, CallProgramItem* out) override;
    int GetUninstallCallCount() override { return static_cast<int>(uninstallCalls_.size()); }
    int GetFileCount() override { return fileCount_; }

    virtual ~CSetupConfig() = default;
    virtual void Release() { delete this; }

    // The project's uninstall hooks, each behind its signer check. Defined with the engine's
    // program calls (engine/project_calls.cpp): only programs that link the engine call them.
    bool RunUninstallCalls(const wchar_t* installDir, bool dryRun) const;
    bool RunRundllItems(const wchar_t* installDir, bool dryRun) const;

    int GetRundllCount() const { return static_cast<int>(rundllItems_.size()); }
    bool GetRundll(int index, RundllItem* out) const;
    // Reads a project file whose root list lies beside it. Init reads the same from memory,
    // where the list paths are the members' names.
    bool LoadProject(const wchar_t* path);
    const std::wstring& GetRootListPath() const { return rootListPath_; }
    const std::wstring& GetFileListPath() const { return fileListPath_; }

private:
    // Reads the project's values; the root list named in it is handed to `loadRootList`, which
    // answers false only when the list is missing.
    bool ReadProject(const CXMLArchive& archive, const std::wstring& projectDir,
                     const std::function<bool(const std::wstring&)>& loadRootList);

    std::vector<CloseProgramItem> closePrograms_;
    std::vector<std::wstring> checkFiles_;
    std::vector<CallProgramItem> installCalls_;
    std::vector<CallProgramItem> uninstallCalls_;
    std::vector<RundllItem> rundllItems_;
    int minimizeSpace_ = 100;
    HKEY regRoot_ = HKEY_LOCAL_MACHINE;
    std::wstring regSubKey_, regValue_, version_, mainApp_;
    std::wstring rootListPath_;
    std::wstring fileListPath_;
    int fileCount_ = 200;
    CUninstallRootDirList rootDirList_;
};
