// What kind of run this is: decided once by start-up, from the command line and the bootstrap's
// word, and handed to what acts. Nothing below start-up keeps a mode of its own.
#pragma once

struct RunContext {
    // "/S /LIST": the run goes as far as deciding and changes nothing. Every step that would act
    // (stop a process, call a hook, touch a file, key, task or service, send an event) asks this.
    bool dryRun = false;
    // A dry run whose bootstrap found the install directory's registration gone: the real run's
    // bootstrap would register it again (the App Paths key) before its ready run starts, so the
    // plan takes that key as there.
    bool registersInstallDir = false;
};
