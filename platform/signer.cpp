#include "platform/signer.h"
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <shlwapi.h>
#include <string>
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

// The certificate that signed the file, as the verification's chain holds it; its chain too.
const CERT_CONTEXT* SignerCertificate(HANDLE state, const CERT_CHAIN_CONTEXT** chainOut) {
    CRYPT_PROVIDER_DATA* data = ::WTHelperProvDataFromStateData(state);
    if (!data) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
    if (!signer || !signer->pChainContext) return nullptr;
    const CERT_CHAIN_CONTEXT* chain = signer->pChainContext;
    if (chain->cChain < 1 || !chain->rgpChain[0]) return nullptr;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (simple->cElement < 1 || !simple->rgpElement[0]) return nullptr;
    *chainOut = chain;
    return simple->rgpElement[0]->pCertContext;
}

bool NameMatches(const CERT_CONTEXT* cert, const wchar_t* expected) {
    wchar_t name[512] = {};
    DWORD n = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    if (n == 0 || ::lstrlenW(name) > 510) return false;
    return ::lstrcmpiW(name, expected) == 0;
}

// Whether the chain ends in a root the machine trusts. Read from the chain itself, not only from
// the verdict: Wine answers S_OK for a self-signed certificate, and a verdict of "expired" may
// hide an untrusted root behind it.
bool RootTrusted(const CERT_CHAIN_CONTEXT* chain) {
    return (chain->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
}

// The SHA-256 of the certificate's DER SubjectPublicKeyInfo, in lower-case hex; empty on failure.
std::wstring KeyDigest(const CERT_CONTEXT* cert) {
    BYTE* der = nullptr;
    DWORD derSize = 0;
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo,
                               CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der, &derSize))
        return std::wstring();
    BYTE digest[32] = {};
    DWORD digestSize = sizeof(digest);
    bool hashed = false;
    HCRYPTPROV prov = 0;
    if (::CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        HCRYPTHASH hash = 0;
        if (::CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash)) {
            hashed = ::CryptHashData(hash, der, derSize, 0) &&
                     ::CryptGetHashParam(hash, HP_HASHVAL, digest, &digestSize, 0) && digestSize == sizeof(digest);
            ::CryptDestroyHash(hash);
        }
        ::CryptReleaseContext(prov, 0);
    }
    ::LocalFree(der);
    if (!hashed) return std::wstring();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring hex;
    for (BYTE b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// The build's pins are lower-case hex digests separated by ';'.
bool KeyPinned(const CERT_CONTEXT* cert, const wchar_t* pins) {
    std::wstring digest = KeyDigest(cert);
    if (digest.empty()) return false;
    std::wstring list = std::wstring(L";") + pins + L";";
    return list.find(L";" + digest + L";") != std::wstring::npos;
}

// `handle`, when given, is the open file the verification reads, so the verdict is about exactly
// the bytes the caller goes on to use. `pins`, when given, are the keys whose signature passes
// even when their chain ends in a root the machine does not trust (a stale root store); without
// them such a chain never passes.
bool CheckSigner(const wchar_t* path, const wchar_t* expected, const wchar_t* pins, HANDLE handle = nullptr) {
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
    bool match = false;
    if (hr == S_OK || hr == kCertExpired || (pins && hr == kCertUntrustedRoot)) {
        const CERT_CHAIN_CONTEXT* chain = nullptr;
        const CERT_CONTEXT* cert = SignerCertificate(trust.hWVTStateData, &chain);
        if (cert && NameMatches(cert, expected)) {
            // Anyone can make a certificate bearing the publisher's name; only the publisher's
            // own key may stand in for a trusted root.
            bool trusted = hr != kCertUntrustedRoot && (!pins || RootTrusted(chain));
            match = trusted || (pins && KeyPinned(cert, pins));
        }
    }
    // The provider holds state after the verify, failed or not; release it.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(nullptr, &action, &trust);
    return match;
}

DWORD WINAPI OpenRootStore(void*) {
    // The store a chain of the verification ends in: the user's view of the trusted roots,
    // which takes in the machine's.
    if (HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                           CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root"))
        ::CertCloseStore(store, 0);
    return 0;
}

}  // namespace

SignerCheckWarmUp::SignerCheckWarmUp() { thread_ = ::CreateThread(nullptr, 0, &OpenRootStore, nullptr, 0, nullptr); }

SignerCheckWarmUp::~SignerCheckWarmUp() {
    if (!thread_) return;
    ::WaitForSingleObject(thread_, INFINITE);
    ::CloseHandle(thread_);
}

bool IsPublisherSigned(const wchar_t* path) {
    return CheckSigner(path, kPublisherName, kPublisherKeyPins);
}

bool IsSignedBy(const wchar_t* path, const wchar_t* signerName) {
    if (!signerName) return true;
    return CheckSigner(path, signerName, nullptr);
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
    if (CheckSigner(path, kPublisherName, kPublisherKeyPins, file)) {
        *module = LoadLibraryBeside(path, search);
        result = *module ? SignedLoad::Loaded : SignedLoad::NotLoaded;
    }
    ::CloseHandle(file);
    return result;
}
