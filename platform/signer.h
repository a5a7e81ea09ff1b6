// Authenticode signer checks for the product's files, and the one way a library is loaded by its
// full path.
#pragma once
#include <windows.h>
#include <string>
#include "platform/handles.h"

// The file carries a valid signature whose signer is the publisher, on a key this build pins.
bool IsPublisherSigned(const wchar_t* path);
// As above for any signer name; a null name passes without a check. The chain must end in a
// root the machine trusts, and the key must be one this build pins as well.
bool IsSignedBy(const wchar_t* path, const wchar_t* signerName);

// The same checks, made through a handle that stays open afterwards: the file is opened for
// reading with read sharing only, so while `held` lives nobody can write, rename, replace or
// delete it, and what was checked is what the caller then starts or loads. Nothing is held when
// the check fails (or the file cannot be opened that way: missing, or someone is writing it).
bool HoldPublisherSigned(const wchar_t* path, platform::UniqueFile* held);
bool HoldSignedBy(const wchar_t* path, const wchar_t* signerName, platform::UniqueFile* held);

// The keys this program vouches for: lower-case hex SHA-256 digests of their DER
// SubjectPublicKeyInfo, ';' between them, as the program's own image carries them (its KEYPINS
// resource; none there, none pinned).
const std::wstring& BuildKeyPins();
// Whether this program is a test build, one that pins the build tree's test signing keys (its
// BUILDFLAVOUR resource says "test").
bool IsTestBuild();

// What one verification of a file's signature found.
struct SignerFacts {
    HRESULT verdict = E_FAIL;           // WinVerifyTrust's answer
    bool certificate = false;           // the signing certificate was read from the chain
    bool nameMatches = false;           // its simple display name is the expected signer's
    bool rootTrusted = false;           // its chain ends in a root the machine trusts
    bool expired = false;               // the chain was not time-valid when verified
    bool keyPinned = false;             // its key is in the build's pin list
    bool timestampInValidity = false;   // a valid countersignature timestamp inside its validity
};
// Whether a signature with these facts passes. `untrustedRootAllowed`: the publisher's check,
// where a pinned key stands in for a root a stale store does not know. `pinsEmpty` and
// `allowUnpinned` are the build's: only a build configured to allow it passes anything without a
// pin list, and then only a trusted chain with the name.
bool SignerPasses(const SignerFacts& facts, bool untrustedRootAllowed, bool pinsEmpty, bool allowUnpinned);
// Verifies `path` (through `handle` when given) against `expected` and the build's pins.
SignerFacts ReadSignerFacts(const wchar_t* path, HANDLE handle, const wchar_t* expected);

// How a library loaded by its full path finds its own imports: in its own folder (the install
// directory, which only administrators write) and the system folder, never the search path.
constexpr DWORD kSearchBesideAndSystem = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
// The system folder only: for a library that sits in the run folder.
constexpr DWORD kSearchSystemOnly = LOAD_LIBRARY_SEARCH_SYSTEM32;

// Loads a library by its full path (a relative one is refused); its imports are found as
// `search` says. Where the system knows no LOAD_LIBRARY_SEARCH_* flag (Windows 7 without its
// 2011 loader update: no SetDefaultDllDirectories), it loads with LOAD_WITH_ALTERED_SEARCH_PATH:
// imports from the library's own folder, then the system folders.
HMODULE LoadLibraryBeside(const wchar_t* path, DWORD search = kSearchBesideAndSystem);
// Seam for tests: loads as where SetDefaultDllDirectories is missing. Returns the previous setting.
bool ForceLoaderFallback(bool force);
// Seam for tests: called with the path each time a Hold… check has passed, while the file is held.
using HeldFileProbe = void (*)(const wchar_t* path);
HeldFileProbe SetHeldFileProbe(HeldFileProbe probe);

// The first signer check of a process opens the machine's trusted root store and loads the trust
// libraries, much of that check's time. A process that will check a signer starts this early:
// a thread opens the store meanwhile, and the check later finds it ready. The check itself is
// unchanged. The thread is waited for when the object goes, so no process ends in the middle of
// the store's opening.
class SignerCheckWarmUp {
public:
    // The warm-up takes milliseconds; a store that hangs must not hold the run's end for ever.
    static constexpr DWORD kWaitMs = 10000;

    SignerCheckWarmUp();
    // Finish(kWaitMs) unless Finish ran.
    ~SignerCheckWarmUp();
    SignerCheckWarmUp(const SignerCheckWarmUp&) = delete;
    SignerCheckWarmUp& operator=(const SignerCheckWarmUp&) = delete;

    // Waits at most `timeoutMs` for the warm-up, then lets the thread go (its handle closed; it
    // touches nothing of ours). False when it had not ended: the caller says so in its log.
    [[nodiscard]] bool Finish(DWORD timeoutMs);

private:
    HANDLE thread_ = nullptr;  // owned
};

enum class SignedLoad { Loaded, NotSigned, NotLoaded };
// Loads `path` only when it carries the publisher's signature. The file stays open without write
// or delete sharing from the check until the load is done, so the file checked is the file loaded.
// NotSigned also when the file cannot be opened that way (missing, or someone is writing it).
SignedLoad LoadPublisherSignedLibrary(const wchar_t* path, HMODULE* module, DWORD search = kSearchBesideAndSystem);
