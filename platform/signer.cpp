#include "platform/signer.h"
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <shlwapi.h>
#include <string>
#include <utility>
#include "build_settings.h"
#include "platform/sha256.h"

namespace {

constexpr HRESULT kCertExpired = static_cast<HRESULT>(0x800B0101);        // CERT_E_EXPIRED
constexpr HRESULT kCertUntrustedRoot = static_cast<HRESULT>(0x800B0109);  // CERT_E_UNTRUSTEDROOT

bool g_forceLoaderFallback = false;
HeldFileProbe g_heldProbe = nullptr;

// The signer of the verification, with the certificate that signed the file and its chain.
struct SignerOfState {
    CRYPT_PROVIDER_SGNR* signer = nullptr;
    const CERT_CONTEXT* cert = nullptr;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
};

SignerOfState SignerOf(HANDLE state) {
    SignerOfState found;
    CRYPT_PROVIDER_DATA* data = state ? ::WTHelperProvDataFromStateData(state) : nullptr;
    if (!data) return found;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(data, 0, FALSE, 0);
    if (!signer || !signer->pChainContext) return found;
    const CERT_CHAIN_CONTEXT* chain = signer->pChainContext;
    if (chain->cChain < 1 || !chain->rgpChain[0]) return found;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    if (simple->cElement < 1 || !simple->rgpElement[0] || !simple->rgpElement[0]->pCertContext) return found;
    found.signer = signer;
    found.chain = chain;
    found.cert = simple->rgpElement[0]->pCertContext;
    return found;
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

// A countersignature timestamp that the provider found valid, and the time it vouches for (the
// provider verifies the signer as of it) inside the certificate's validity: the file was signed
// while the certificate was good, not with its key taken since.
bool TimestampInValidity(const CRYPT_PROVIDER_SGNR* signer, const CERT_CONTEXT* cert) {
    if (!signer->pasCounterSigners) return false;
    const FILETIME& at = signer->sftVerifyAsOf;
    for (DWORD i = 0; i < signer->csCounterSigners; ++i) {
        const CRYPT_PROVIDER_SGNR& counter = signer->pasCounterSigners[i];
        if (counter.dwError != ERROR_SUCCESS || !(counter.dwSignerType & SGNR_TYPE_TIMESTAMP)) continue;
        if (::CompareFileTime(&at, &cert->pCertInfo->NotBefore) >= 0 &&
            ::CompareFileTime(&at, &cert->pCertInfo->NotAfter) <= 0)
            return true;
    }
    return false;
}

// The SHA-256 of the certificate's DER SubjectPublicKeyInfo, in lower-case hex; empty on failure.
std::wstring KeyDigest(const CERT_CONTEXT* cert) {
    BYTE* der = nullptr;
    DWORD derSize = 0;
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo,
                               CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der, &derSize))
        return std::wstring();
    platform::Sha256 hash;
    std::wstring hex = hash.Add(der, derSize) ? hash.Hex() : std::wstring();
    ::LocalFree(der);
    return hex;
}

bool KeyPinned(const CERT_CONTEXT* cert, const std::wstring& pins) {
    if (pins.empty()) return false;
    return platform::InHexList(KeyDigest(cert), pins.c_str());
}

// The image this code is linked into: its pins are what its own build vouches for.
HMODULE ThisModule() {
    static const char marker = 0;
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&marker), &module);
    return module;
}

// An RCDATA resource of the image this code is linked into, as text.
std::string OwnResourceText(const wchar_t* name) {
    HMODULE module = ThisModule();
    HRSRC res = module ? ::FindResourceW(module, name, MAKEINTRESOURCEW(10)) : nullptr;  // RT_RCDATA
    HGLOBAL loaded = res ? ::LoadResource(module, res) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    return bytes ? std::string(bytes, ::SizeofResource(module, res)) : std::string();
}

bool Check(const wchar_t* path, HANDLE handle, const wchar_t* expected, bool untrustedRootAllowed) {
    if (!expected) return false;
    SignerFacts facts = ReadSignerFacts(path, handle, expected);
    return SignerPasses(facts, untrustedRootAllowed, BuildKeyPins().empty(), kAllowUnpinnedSigners);
}

bool HoldSigned(const wchar_t* path, const wchar_t* expected, bool untrustedRootAllowed, platform::UniqueFile* held) {
    if (!held) return false;
    held->reset();
    if (!path || !*path || !expected) return false;
    // Read sharing only: nobody may write, rename or delete the file while it is held, and the
    // open fails when someone already holds it for writing.
    platform::UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !Check(path, file.get(), expected, untrustedRootAllowed)) return false;
    *held = std::move(file);
    if (g_heldProbe) g_heldProbe(path);
    return true;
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

const std::wstring& BuildKeyPins() {
    static const std::wstring pins = [] {
        std::wstring list;
        for (char c : OwnResourceText(L"KEYPINS"))
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ';') list += static_cast<wchar_t>(c);
        while (!list.empty() && list.back() == L';') list.pop_back();
        while (!list.empty() && list.front() == L';') list.erase(0, 1);
        return list;
    }();
    return pins;
}

bool IsTestBuild() {
    static const bool test = OwnResourceText(L"BUILDFLAVOUR").compare(0, 4, "test") == 0;
    return test;
}

bool SignerPasses(const SignerFacts& facts, bool untrustedRootAllowed, bool pinsEmpty, bool allowUnpinned) {
    if (!facts.certificate || !facts.nameMatches) return false;
    const bool untrustedRoot = facts.verdict == kCertUntrustedRoot;
    if (facts.verdict != S_OK && facts.verdict != kCertExpired && !untrustedRoot) return false;
    if (untrustedRoot && !untrustedRootAllowed) return false;
    // A key whose certificate has run out still signs: only a timestamp shows the signature was
    // made while the certificate was good.
    if ((facts.verdict == kCertExpired || facts.expired) && !facts.timestampInValidity) return false;
    // Anyone can get a certificate bearing the publisher's name, even from a trusted root: the
    // build vouches for keys, not names.
    if (!pinsEmpty) return facts.keyPinned;
    return allowUnpinned && !untrustedRoot && facts.rootTrusted;
}

SignerFacts ReadSignerFacts(const wchar_t* path, HANDLE handle, const wchar_t* expected) {
    SignerFacts facts;
    if (!path || !expected || (!handle && !::PathFileExistsW(path))) return facts;

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    file.hFile = handle;  // when given, the verdict is about exactly the bytes the caller goes on to use
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof(trust);
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    facts.verdict = static_cast<HRESULT>(::WinVerifyTrust(nullptr, &action, &trust));
    // Any other verdict leaves nothing worth reading in the state.
    if (facts.verdict == S_OK || facts.verdict == kCertExpired || facts.verdict == kCertUntrustedRoot) {
        SignerOfState found = SignerOf(trust.hWVTStateData);
        if (found.cert) {
            facts.certificate = true;
            facts.nameMatches = NameMatches(found.cert, expected);
            facts.rootTrusted = RootTrusted(found.chain);
            facts.expired = (found.chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) != 0;
            facts.keyPinned = KeyPinned(found.cert, BuildKeyPins());
            facts.timestampInValidity = TimestampInValidity(found.signer, found.cert);
        }
    }
    // The provider holds state after the verify, failed or not; release it.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(nullptr, &action, &trust);
    return facts;
}

SignerCheckWarmUp::SignerCheckWarmUp() { thread_ = ::CreateThread(nullptr, 0, &OpenRootStore, nullptr, 0, nullptr); }

SignerCheckWarmUp::~SignerCheckWarmUp() { (void)Finish(kWaitMs); }

bool SignerCheckWarmUp::Finish(DWORD timeoutMs) {
    if (!thread_) return true;
    const bool ended = ::WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
    ::CloseHandle(thread_);
    thread_ = nullptr;
    return ended;
}

bool IsPublisherSigned(const wchar_t* path) { return Check(path, nullptr, kPublisherName, true); }

bool IsSignedBy(const wchar_t* path, const wchar_t* signerName) {
    if (!signerName) return true;
    return Check(path, nullptr, signerName, false);
}

bool HoldPublisherSigned(const wchar_t* path, platform::UniqueFile* held) {
    return HoldSigned(path, kPublisherName, true, held);
}

bool HoldSignedBy(const wchar_t* path, const wchar_t* signerName, platform::UniqueFile* held) {
    return HoldSigned(path, signerName, false, held);
}

bool ForceLoaderFallback(bool force) { return std::exchange(g_forceLoaderFallback, force); }

HeldFileProbe SetHeldFileProbe(HeldFileProbe probe) { return std::exchange(g_heldProbe, probe); }

HMODULE LoadLibraryBeside(const wchar_t* path, DWORD search) {
    if (!path || !*path || ::PathIsRelativeW(path)) return nullptr;
    // The LOAD_LIBRARY_SEARCH_* flags came with SetDefaultDllDirectories; without it (Windows 7
    // before its 2011 loader update) LoadLibraryExW refuses them with ERROR_INVALID_PARAMETER.
    static const bool searchFlags = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel && ::GetProcAddress(kernel, "SetDefaultDllDirectories");
    }();
    if (searchFlags && !g_forceLoaderFallback) return ::LoadLibraryExW(path, nullptr, search);
    // By its full path with the altered order, the library's imports come from its own folder
    // and then the system folders; start-up has already taken the working directory out.
    return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

SignedLoad LoadPublisherSignedLibrary(const wchar_t* path, HMODULE* module, DWORD search) {
    if (module) *module = nullptr;
    if (!path || !*path || !module) return SignedLoad::NotLoaded;
    platform::UniqueFile held;
    if (!HoldPublisherSigned(path, &held)) return SignedLoad::NotSigned;
    *module = LoadLibraryBeside(path, search);
    return *module ? SignedLoad::Loaded : SignedLoad::NotLoaded;
}
