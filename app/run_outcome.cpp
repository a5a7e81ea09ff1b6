#include "app/run_outcome.h"
#include "app/startup.h"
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

    case RunEnd::AlreadyRunning: outcome = written(kExitRefused, "not run"); break;
    case RunEnd::Damaged:
    case RunEnd::PreInitCheckFailed:
    case RunEnd::InitConfigFailed:
    case RunEnd::NoWindow: outcome = written(kExitFailed, "failed"); break;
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
    // The ready run writes the files; the bootstrap only answers its caller.
    case RunEnd::HandedOver: outcome = unwritten(kExitHandedOver); break;
    case RunEnd::NoReadyRunHandle:
    case RunEnd::WaitGaveUp: outcome = unwritten(kExitFailed); break;
    case RunEnd::ReadyRunEnded: outcome = unwritten(ReadyRunExitCode(reached.readyRunCode)); break;
    }
    // Without "/WAIT" the bootstrap's callers have always seen 0; the result file keeps the
    // run's own code.
    if (!start.readyRun && !start.Waits()) outcome.exitCode = outcome.writesFiles ? kExitNotWaited : kExitHandedOver;
    return outcome;
}
