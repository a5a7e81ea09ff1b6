#include "platform/signer.h"
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <shlwapi.h>
#include "build_settings.h"

namespace {

constexpr HRESULT kCertExpired = static_cast<HRESULT>(0x800B0101);        // CERT_E_EXPIRED
constexpr HRESULT kCertUntrustedRoot = static_cast<HRESULT>(0x800B0109);  // CERT_E_UNTRUSTEDROOT

bool IsOlderThanVista() {
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof(vi);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExW(&vi)) return false;
#pragma GCC diagnostic pop
    return vi.dwMajorVersion < 6;
}

// The signing certificate's simple display name, or empty.
bool SignerNameMatches(HANDLE state, const wchar_t* expected) {
    CRYPT_PROVIDER_DATA* data = ::WTHelperProvDataFromStateData(state);
    if (!data) return false;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
    if (!signer || !signer->pChainContext) return false;
    const CERT_CHAIN_CONTEXT* chain = signer->pChainContext;
    if (chain->cChain < 1 || !chain->rgpChain[0]) return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (simple->cElement < 1 || !simple->rgpElement[0]) return false;
    const CERT_CONTEXT* cert = simple->rgpElement[0]->pCertContext;
    if (!cert) return false;
    wchar_t name[512] = {};
    DWORD n = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    if (n == 0 || ::lstrlenW(name) > 510) return false;
    return ::lstrcmpiW(name, expected) == 0;
}

// `handle`, when given, is the open file the verification reads, so the verdict is about exactly
// the bytes the caller goes on to use.
bool CheckSigner(const wchar_t* path, const wchar_t* expected, bool acceptUntrustedRoot, HANDLE handle = nullptr) {
    if (!path || !::PathFileExistsW(path)) return false;
    if (IsOlderThanVista()) return true;

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    file.hFile = handle;
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    HRESULT hr = static_cast<HRESULT>(::WinVerifyTrust(nullptr, &action, &trust));
    bool accepted = hr == S_OK || hr == kCertExpired || (acceptUntrustedRoot && hr == kCertUntrustedRoot);
    if (!accepted) {
        // The provider may still hold state after a failed verify; release it.
        trust.dwStateAction = WTD_STATEACTION_CLOSE;
        ::WinVerifyTrust(nullptr, &action, &trust);
        return false;
    }
    bool match = SignerNameMatches(trust.hWVTStateData, expected);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(nullptr, &action, &trust);
    return match;
}

}  // namespace

bool IsPublisherSigned(const wchar_t* path) {
    return CheckSigner(path, kPublisherName, true);
}

bool IsSignedBy(const wchar_t* path, const wchar_t* signerName) {
    if (!signerName) return true;
    return CheckSigner(path, signerName, false);
}

HMODULE LoadLibraryBeside(const wchar_t* path, DWORD search) {
    if (!path || !*path) return nullptr;
    return ::LoadLibraryExW(path, nullptr, search);
}

SignedLoad LoadPublisherSignedLibrary(const wchar_t* path, HMODULE* module, DWORD search) {
    if (module) *module = nullptr;
    if (!path || !*path || !module) return SignedLoad::NotLoaded;
    // No write or delete sharing: while this handle is open nobody can change, rename or replace
    // the file, and the open fails if someone already holds it for writing.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return SignedLoad::NotSigned;
    SignedLoad result = SignedLoad::NotSigned;
    if (CheckSigner(path, kPublisherName, true, file)) {
        *module = LoadLibraryBeside(path, search);
        result = *module ? SignedLoad::Loaded : SignedLoad::NotLoaded;
    }
    ::CloseHandle(file);
    return result;
}
