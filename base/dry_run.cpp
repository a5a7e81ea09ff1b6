/*
 * Two process-wide flags behind setters and getters: the dry run itself, held atomically, and
 * whether that run registers the install directory.
 */
#include "base/dry_run.h"
#include <atomic>

namespace {
std::atomic<bool> g_dryRun{false};
}  // namespace

void SetDryRun(bool dryRun) { g_dryRun.store(dryRun); }

bool IsDryRun() { return g_dryRun.load(); }

namespace {
bool g_registersInstallDir = false;
}  // namespace

void SetDryRunRegistersInstallDir(bool registers) { g_registersInstallDir = registers; }
bool DryRunRegistersInstallDir() { return g_registersInstallDir; }
