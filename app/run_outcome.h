// How a run ends: the process's exit code and the result file's outcome, decided in one place
// from how the run was started, the point it reached and the run record.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "app/exit_codes.h"

class CCommandParser;
class CRunRecord;

// How the run was started, as its command line says.
struct RunStart {
    bool readyRun = false;  // "/READYUNINSTALL": the copy that does the work
    bool silent = false;    // "/S"
    bool wait = false;      // "/WAIT"
    bool list = false;      // "/LIST": a dry run
    bool repair = false;    // "/K"

    // A silent bootstrap waits for its ready run with "/WAIT", and in a dry run, which removes
    // the run folder itself afterwards so that nothing is left for the boot.
    bool Waits() const { return silent && (wait || list); }
};
RunStart HowStarted(const CCommandParser& parser);
// The switches given that the program does not know, as given, in order.
std::vector<std::wstring> UnknownSwitches(const CCommandParser& parser);
// True when the run must end at once: without "/S" it would wait for answers on a desktop nobody
// sees (a service's session or window station), for ever.
bool NeedsSilentHere(const RunStart& start, bool interactiveDesktop);

// The point where a run ended.
enum class RunEnd {
    IllegalCall,       // a silent ready run without this machine's "/CHK"
    ListNeedsSilent,   // "/LIST" without "/S"
    NoDesktop,         // no "/S", and no interactive desktop to show the window on
    AlreadyRunning,    // another instance holds the single-instance guard
    Damaged,           // no usable installation: the bootstrap could not start the copy, or the
                       // ready run found no valid install directory
    PreInitCheckFailed,
    InitConfigFailed,
    NoWindow,          // the main window could not be made
    WindowClosed,      // the main window's loop ended; the record tells whether the removal ran
    Repaired,          // "/K" ran (in a dry run: decided)
    RepairRefused,     // "/K" refused: the install directory is not one only administrators change
    HandedOver,        // the bootstrap started the ready run and does not wait for it
    NoReadyRunHandle,  // the bootstrap should wait, but has nothing to wait on
    WaitGaveUp,        // the ready run did not end within the bound, or its code was unreadable
    ReadyRunEnded,     // the bootstrap waited; `readyRunCode` is the ready run's own code
    RemovalHung,       // the removal did not end within its bound: the process ends under it
};

struct RunReached {
    RunEnd end;
    DWORD readyRunCode = 0;     // ReadyRunEnded only
    bool readyRunWrote = true;  // ReadyRunEnded only: the result file carries this run's id
};

struct RunOutcome {
    int exitCode;       // the process's
    bool writesFiles;   // false where the ready run writes them instead
    bool dryRun;        // written as a dry run's files: the plan beside the result
    const char* name;   // the result file's "outcome"
    int recordedCode;   // the result file's "exit_code": the run's own code, also where a
                        // bootstrap without "/WAIT" returns 0
};

// The removal's result comes from the record: whether its steps ended and whether anything is
// left for the next boot.
RunOutcome DecideOutcome(const RunStart& start, const RunReached& reached, const CRunRecord& record);
// What "/S /WAIT" reports for the ready run's exit code: the code itself when it is one of
// kExitCodes, otherwise (a crash, a process ended from outside) kExitFailed.
int ReadyRunExitCode(DWORD code);
// What a bootstrap writes first: the last run's files must never be read as this one's.
RunOutcome StartedOutcome(bool dryRun);
// The one writer of the run's result file (and, in a dry run, its plan); nothing when the
// outcome leaves them to the ready run.
void WriteOutcomeFiles(const RunOutcome& outcome);
