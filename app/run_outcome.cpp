#include "app/run_outcome.h"
#include "base/command_parser.h"
#include "engine/run_record.h"

RunStart HowStarted(const CCommandParser& parser) {
    RunStart start;
    start.readyRun = parser.HasSwitch(L"/READYUNINSTALL");
    start.silent = parser.IsSilent();
    start.wait = parser.HasSwitch(L"/WAIT");
    start.list = parser.HasSwitch(L"/LIST");
    start.repair = parser.HasSwitch(L"/K");
    return start;
}

std::vector<std::wstring> UnknownSwitches(const CCommandParser& parser) {
    // Every switch some part of the program reads; the internal ones too.
    const wchar_t* const known[] = {L"/S", L"/Z", L"/WAIT", L"/K", L"/LIST", L"/READYUNINSTALL", L"/CHK", L"/LISTDIR",
                                    L"/RUNID"};
    std::vector<std::wstring> unknown;
    for (const std::wstring& name : parser.given()) {
        bool found = false;
        for (const wchar_t* k : known) found = found || ::lstrcmpiW(name.c_str(), k) == 0;
        if (!found) unknown.push_back(name);
    }
    return unknown;
}

bool NeedsSilentHere(const RunStart& start, bool interactiveDesktop) { return !start.silent && !interactiveDesktop; }

RunOutcome DecideOutcome(const RunStart& start, const RunReached& reached, const CRunRecord& record) {
    // Only a silent run lists; "/LIST" alone is refused before anything runs.
    const bool dry = start.list && start.silent;
    auto written = [dry](int code, const char* name) { return RunOutcome{code, true, dry, name, code}; };
    auto unwritten = [](int code) { return RunOutcome{code, false, false, "", code}; };

    RunOutcome outcome = unwritten(kExitFailed);
    switch (reached.end) {
    // Refused before the run is chosen: the code stands even for a bootstrap.
    case RunEnd::IllegalCall: return written(kExitIllegalCall, "not run");
    case RunEnd::ListNeedsSilent: return written(kExitRefused, "not run");
    case RunEnd::NoDesktop: return written(kExitRefused, "no interactive desktop");

    case RunEnd::AlreadyRunning: outcome = written(kExitRefused, "not run"); break;
    case RunEnd::Damaged:
    case RunEnd::PreInitCheckFailed:
    case RunEnd::InitConfigFailed:
    case RunEnd::NoWindow:
    case RunEnd::RemovalHung: outcome = written(kExitFailed, "failed"); break;
    case RunEnd::WindowClosed:
        if (!record.HasRemovalEnded())
            outcome = written(kExitRefused, "not run");  // closed by the user before removing
        else if (dry)
            outcome = written(kExitListed, "listed");
        else if (record.RestartNeeded())
            outcome = written(kExitRemovedRebootNeeded, "removed, restart needed");
        else
            outcome = written(kExitRemoved, "removed");
        break;
    case RunEnd::Repaired: outcome = dry ? written(kExitListed, "listed") : written(kExitRepaired, "repaired"); break;
    case RunEnd::RepairRefused: outcome = written(kExitFailed, "repair refused"); break;
    // The ready run writes the files; the bootstrap only answers its caller.
    case RunEnd::HandedOver: outcome = unwritten(kExitHandedOver); break;
    // The ready run was started and writes its own files.
    case RunEnd::NoReadyRunHandle: outcome = unwritten(kExitFailed); break;
    // The waiting bootstrap writes what its caller would otherwise not learn: the ready run
    // may still be running, or it ended without its files (a crash, a process ended from outside).
    case RunEnd::WaitGaveUp: outcome = written(kExitFailed, "timed out"); break;
    case RunEnd::ReadyRunEnded:
        outcome = reached.readyRunWrote ? unwritten(ReadyRunExitCode(reached.readyRunCode))
                                        : written(ReadyRunExitCode(reached.readyRunCode), "ended without a result");
        break;
    }
    // Without "/WAIT" the bootstrap's callers have always seen 0; the result file keeps the
    // run's own code.
    if (!start.readyRun && !start.Waits()) outcome.exitCode = outcome.writesFiles ? kExitNotWaited : kExitHandedOver;
    return outcome;
}

int ReadyRunExitCode(DWORD code) {
    // A ready run that crashed or was ended from outside exits with whatever it was given.
    for (int known : kExitCodes)
        if (code == static_cast<DWORD>(known)) return known;
    return kExitFailed;
}

RunOutcome StartedOutcome(bool dryRun) { return RunOutcome{kExitFailed, true, dryRun, "started", kNoExitCodeYet}; }

void WriteOutcomeFiles(const RunOutcome& outcome) {
    if (outcome.writesFiles) WriteRunFiles(outcome.dryRun, outcome.name, outcome.recordedCode);
}
