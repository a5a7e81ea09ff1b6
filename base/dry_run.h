// The dry run ("/S /LIST"): the run goes as far as deciding and changes nothing. Every step that
// would act (stop a process, call a hook, touch a file, key, task or service, send an event)
// asks this one flag where it acts. Set once by start-up, before any step runs.
#pragma once

void SetDryRun(bool dryRun);
bool IsDryRun();

// A dry run whose bootstrap found the install directory's registration gone: the real run's
// bootstrap would register it again (the App Paths key) before its ready run starts, so the plan
// takes that key as there. Set by the ready run.
void SetDryRunRegistersInstallDir(bool registers);
bool DryRunRegistersInstallDir();
