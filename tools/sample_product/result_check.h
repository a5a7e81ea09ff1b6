// The uninstaller's result file (and dry-run plan) read back, and set against what the machine
// shows from outside: by the main job's report and by the end-to-end tests.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "tools/sample_product/inventory.h"

namespace sample_product {

struct HookCall {
    std::wstring path, call, result;
};

struct RunFile {
    std::string kind, outcome;
    bool dryRun = false;
    int schema = 0, exitCode = -1;
    std::wstring installDir, started, ended, runId;
    // Upper-cased paths and registry names, as sets of lines.
    std::vector<std::wstring> files, folders, shortcuts, keys, values, deferred;
    std::map<std::wstring, DWORD> deferredErrors;
    std::map<std::wstring, std::string> kept;  // upper-cased path -> reason
    std::vector<std::wstring> keptKeys;         // registry keys kept, as `keys` are
    // As written, for showing.
    std::vector<std::pair<std::wstring, DWORD>> deferredShown;
    std::vector<std::pair<std::wstring, std::string>> keptShown;
    std::wstring task, service;
    std::vector<HookCall> hooks;
    std::vector<std::pair<std::string, double>> steps;
};

// False, with `error`, when the file is missing or not a complete document of the schema.
bool ReadRunFile(const std::wstring& path, RunFile* out, std::string* error);
// "<KEY>|<view>" and "<KEY>|<name>|<view>", upper-cased: how keys and values are compared.
std::wstring KeyLine(const std::wstring& key, const std::wstring& view);
std::wstring ValueLine(const std::wstring& key, const std::wstring& name, const std::wstring& view);

// Where the result file and the machine disagree, one line each; empty when they agree:
// listed as removed but still there, listed as left for the boot but not pending, listed as
// kept but gone; an inventory item whose fate the file does not tell; a file of the install
// directory (`filesBefore`) the file does not account for.
std::vector<std::wstring> CompareWithMachine(const RunFile& result, const std::vector<Item>& before,
                                             const std::vector<Item>& after, const std::vector<std::wstring>& filesBefore);
// Items one of the two lists and the other does not, one line each ("plan only: ...").
std::vector<std::wstring> ComparePlanWithResult(const RunFile& plan, const RunFile& result);

}  // namespace sample_product
