// Authenticode signer checks for the product's files.
#pragma once
#include <windows.h>

// The file carries a valid signature whose signer is the publisher.
bool IsPublisherSigned(const wchar_t* path);
// As above for any signer name; a null name passes without a check.
bool IsSignedBy(const wchar_t* path, const wchar_t* signerName);

// Loads a library by its full path; its own dependencies are looked for beside it first.
HMODULE LoadLibraryBeside(const wchar_t* path);

enum class SignedLoad { Loaded, NotSigned, NotLoaded };
// Loads `path` only when it carries the publisher's signature. The file stays open without write
// or delete sharing from the check until the load is done, so the file checked is the file loaded.
// NotSigned also when the file cannot be opened that way (missing, or someone is writing it).
SignedLoad LoadPublisherSignedLibrary(const wchar_t* path, HMODULE* module);
