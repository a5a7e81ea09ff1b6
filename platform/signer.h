// Authenticode signer checks for the product's files.
#pragma once
#include <windows.h>

// The file carries a valid signature whose signer is the publisher.
bool IsPublisherSigned(const wchar_t* path);
// As above for any signer name; a null name passes without a check.
bool IsSignedBy(const wchar_t* path, const wchar_t* signerName);

// How a library loaded by its full path finds its own imports: in its own folder (the install
// directory, which only administrators write) and the system folder, never the search path.
constexpr DWORD kSearchBesideAndSystem = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
// The system folder only: for a library that sits in the run folder under %TEMP%.
constexpr DWORD kSearchSystemOnly = LOAD_LIBRARY_SEARCH_SYSTEM32;

// Loads a library by its full path; its imports are found as `search` says.
HMODULE LoadLibraryBeside(const wchar_t* path, DWORD search = kSearchBesideAndSystem);

// The first signer check of a process opens the machine's trusted root store and loads the trust
// libraries, much of that check's time. A process that will check a signer starts this early:
// a thread opens the store meanwhile, and the check later finds it ready. The check itself is
// unchanged. The thread is waited for when the object goes, so no process ends in the middle of
// the store's opening.
class SignerCheckWarmUp {
public:
    SignerCheckWarmUp();
    ~SignerCheckWarmUp();
    SignerCheckWarmUp(const SignerCheckWarmUp&) = delete;
    SignerCheckWarmUp& operator=(const SignerCheckWarmUp&) = delete;

private:
    HANDLE thread_ = nullptr;
};

enum class SignedLoad { Loaded, NotSigned, NotLoaded };
// Loads `path` only when it carries the publisher's signature. The file stays open without write
// or delete sharing from the check until the load is done, so the file checked is the file loaded.
// NotSigned also when the file cannot be opened that way (missing, or someone is writing it).
SignedLoad LoadPublisherSignedLibrary(const wchar_t* path, HMODULE* module, DWORD search = kSearchBesideAndSystem);
