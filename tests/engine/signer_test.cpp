#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <cwctype>
#include <string>
#include "base/log.h"
#include "build_settings.h"
#include "engine/program_calls.h"
#include "platform/handles.h"
#include "platform/signer.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::wstring UpperCopy(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

TEST(Signer, PublisherAndOtherSignerChecks) {
    struct Case {
        const wchar_t* file;
        bool publisher;
        bool byOther;
    };
    const Case cases[] = {
        {L"recorder.exe", false, false},            // unsigned
        {L"recorder_publisher.exe", true, false},
        {L"recorder_other.exe", false, true},
        {L"recorder_tampered.exe", false, false},   // signed, then changed
        {L"no_such_file.exe", false, false},
    };
    const std::wstring other = VELA_OTHER_SIGNER_W;
    for (const Case& c : cases) {
        std::wstring path = FixturePath(c.file);
        EXPECT_EQ(IsPublisherSigned(path.c_str()), c.publisher) << c.file;
        EXPECT_EQ(IsSignedBy(path.c_str(), kPublisherName), c.publisher) << c.file;
        EXPECT_EQ(IsSignedBy(path.c_str(), other.c_str()), c.byOther) << c.file;
    }
}

TEST(Signer, NamesCompareWithoutCaseAndNullSignerPasses) {
    std::wstring signed_ = FixturePath(L"recorder_publisher.exe");
    EXPECT_TRUE(IsSignedBy(signed_.c_str(), UpperCopy(kPublisherName).c_str()));
    EXPECT_FALSE(IsSignedBy(signed_.c_str(), L"ZadeViviZoraz"));  // a prefix is not the name
    EXPECT_TRUE(IsSignedBy(FixturePath(L"recorder.exe").c_str(), nullptr));
    EXPECT_FALSE(IsPublisherSigned(nullptr));
}

// Anyone can make a certificate bearing the publisher's name; only the publisher's own key, the
// one the build pins, stands in for a root the machine does not trust. Both certificates here are
// self-signed with the publisher's name: the key alone tells them apart.
TEST(Signer, PublisherNameOnAKeyNotPinnedIsRefused) {
    EXPECT_TRUE(IsPublisherSigned(FixturePath(L"recorder_publisher.exe").c_str()));
    EXPECT_FALSE(IsPublisherSigned(FixturePath(L"recorder_impostor.exe").c_str()));
}

constexpr HRESULT kExpired = static_cast<HRESULT>(0x800B0101);
constexpr HRESULT kUntrustedRoot = static_cast<HRESULT>(0x800B0109);
constexpr HRESULT kNoSignature = static_cast<HRESULT>(0x800B0100);

// The test root among the prefix's trusted roots while it lives, so the chains it issued are
// trusted chains. Each change is committed at once: the chain engine opens the store on its own.
class TrustedTestRoot {
public:
    TrustedTestRoot() {
        std::string der = ReadFileBytes(FixturePath(L"test_root.der"));
        store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (store_ && !der.empty() &&
            ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_))
            ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    ~TrustedTestRoot() {
        if (added_ && ::CertDeleteCertificateFromStore(added_))  // frees the context too
            ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        if (store_) ::CertCloseStore(store_, 0);
    }
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
    bool ok() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    const CERT_CONTEXT* added_ = nullptr;
};

// Every certificate here bears the publisher's name; the trusted root alone never makes it the
// publisher's. The facts show what each file really is, so a refusal is for the stated reason.
TEST(Signer, ATrustedChainWithThePublishersNameStillNeedsAPinnedKeyAndAnExpiredOneATimestamp) {
    TrustedTestRoot root;
    ASSERT_TRUE(root.ok());
    struct Case {
        const wchar_t* file;
        bool rootTrusted;
        bool keyPinned;
        bool expired;
        bool passes;
    };
    const Case cases[] = {
        {L"recorder_rooted_impostor.exe", true, false, false, false},   // issued by a trusted root, key not ours
        {L"recorder_rooted_publisher.exe", true, true, false, true},    // the same root, the pinned key
        {L"recorder_expired_publisher.exe", true, true, true, false},   // the pinned key, run out, no timestamp
    };
    for (const Case& c : cases) {
        std::wstring path = FixturePath(c.file);
        SignerFacts facts = ReadSignerFacts(path.c_str(), nullptr, kPublisherName);
        EXPECT_TRUE(facts.certificate && facts.nameMatches) << c.file;
        EXPECT_EQ(facts.rootTrusted, c.rootTrusted) << c.file;
        EXPECT_EQ(facts.keyPinned, c.keyPinned) << c.file;
        EXPECT_EQ(facts.expired || facts.verdict == kExpired, c.expired) << c.file << " " << std::hex << facts.verdict;
        EXPECT_FALSE(facts.timestampInValidity) << c.file;
        EXPECT_EQ(IsPublisherSigned(path.c_str()), c.passes) << c.file;
        EXPECT_EQ(IsSignedBy(path.c_str(), kPublisherName), c.passes) << c.file;
        platform::UniqueFile held;
        EXPECT_EQ(HoldPublisherSigned(path.c_str(), &held), c.passes) << c.file;
        EXPECT_EQ(static_cast<bool>(held), c.passes) << c.file;
    }
}

// The rule on the facts, including the builds this tree does not make: one configured to pin
// nothing, and a signature with a valid timestamp.
TEST(SignerRules, APinIsNeededOnAnyChainUnlessTheBuildAllowsNone) {
    SignerFacts good;
    good.verdict = S_OK;
    good.certificate = good.nameMatches = good.rootTrusted = good.keyPinned = true;
    auto with = [&](auto change) {
        SignerFacts f = good;
        change(f);
        return f;
    };
    struct Row {
        const char* what;
        SignerFacts facts;
        bool untrustedRootAllowed, pinsEmpty, allowUnpinned;
        bool passes;
    };
    const Row rows[] = {
        {"pinned, trusted", good, true, false, false, true},
        {"trusted root, key not pinned", with([](SignerFacts& f) { f.keyPinned = false; }), true, false, false, false},
        {"not pinned, even where the build allows no pins", with([](SignerFacts& f) { f.keyPinned = false; }), true, false, true, false},
        {"other name", with([](SignerFacts& f) { f.nameMatches = false; }), true, false, false, false},
        {"no certificate", with([](SignerFacts& f) { f.certificate = false; }), true, false, false, false},
        {"bad verdict", with([](SignerFacts& f) { f.verdict = kNoSignature; }), true, false, false, false},
        {"untrusted root, pinned: publisher", with([](SignerFacts& f) { f.verdict = kUntrustedRoot; f.rootTrusted = false; }), true, false, false, true},
        {"untrusted root, pinned: other signer", with([](SignerFacts& f) { f.verdict = kUntrustedRoot; f.rootTrusted = false; }), false, false, false, false},
        {"expired verdict, no timestamp", with([](SignerFacts& f) { f.verdict = kExpired; }), true, false, false, false},
        {"chain out of time, no timestamp", with([](SignerFacts& f) { f.expired = true; }), true, false, false, false},
        {"expired, timestamp inside validity", with([](SignerFacts& f) { f.verdict = kExpired; f.expired = f.timestampInValidity = true; }), true, false, false, true},
        {"no pins, not allowed", good, true, true, false, false},
        {"no pins, allowed, trusted chain", with([](SignerFacts& f) { f.keyPinned = false; }), true, true, true, true},
        {"no pins, allowed, untrusted chain", with([](SignerFacts& f) { f.keyPinned = false; f.rootTrusted = false; }), true, true, true, false},
        {"no pins, allowed, untrusted-root verdict", with([](SignerFacts& f) { f.verdict = kUntrustedRoot; }), true, true, true, false},
        {"no pins, allowed, expired without timestamp", with([](SignerFacts& f) { f.verdict = kExpired; }), true, true, true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SignerPasses(r.facts, r.untrustedRootAllowed, r.pinsEmpty, r.allowUnpinned), r.passes) << r.what;
}

// A resource of a built program, read as Windows reads it, without running the program.
std::string ProgramResource(const std::wstring& exe, const wchar_t* name) {
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return "<cannot load " + std::string(exe.begin(), exe.end()) + ">";
    HRSRC res = ::FindResourceW(module, name, MAKEINTRESOURCEW(10));
    std::string text = res ? std::string(static_cast<const char*>(::LockResource(::LoadResource(module, res))),
                                         ::SizeofResource(module, res))
                           : std::string("<none>");
    ::FreeLibrary(module);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::wstring VersionText(const std::wstring& exe, const wchar_t* name) {
    DWORD handle = 0, size = ::GetFileVersionInfoSizeW(exe.c_str(), &handle);
    std::string block(size, '\0');
    wchar_t* value = nullptr;
    UINT chars = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    if (!size || !::GetFileVersionInfoW(exe.c_str(), 0, size, &block[0]) ||
        !::VerQueryValueW(&block[0], query.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
        return std::wstring();
    return value;
}

// The test keys' private halves lie unprotected in the build tree: the program that ships never
// accepts them, and the one that does says what it is.
TEST(BuildFlavours, OnlyTheTestFlavourCarriesTheTestKeys) {
    const std::string testPins[] = {VELA_TEST_PUBLISHER_PIN, VELA_TEST_OTHER_PIN};
    const std::wstring test = ExeFolder() + L"\\Uninstall.exe";
    const std::wstring product = ExeFolder() + L"\\product\\Uninstall.exe";

    std::string productPins = ProgramResource(product, L"KEYPINS");
    std::string configured = VELA_PRODUCT_PINS_COMMAS;  // exactly VELA_PUBLISHER_KEY_PINS
    for (char& c : configured)
        if (c == ',') c = ';';
    EXPECT_EQ(productPins, configured);
    EXPECT_EQ(ProgramResource(product, L"BUILDFLAVOUR"), "product");
    EXPECT_EQ(VersionText(product, L"FileDescription"), L"Vela Uninstaller");
    EXPECT_EQ(VersionText(product, L"Comments"), L"");

    std::string testFlavourPins = ProgramResource(test, L"KEYPINS");
    for (const std::string& pin : testPins) {
        ASSERT_EQ(pin.size(), 64u);
        EXPECT_EQ(productPins.find(pin), std::string::npos) << productPins;
        EXPECT_NE(testFlavourPins.find(pin), std::string::npos) << testFlavourPins;
    }
    EXPECT_EQ(ProgramResource(test, L"BUILDFLAVOUR"), "test");
    EXPECT_EQ(VersionText(test, L"FileDescription"), L"Vela Uninstaller (test build)");
    EXPECT_NE(VersionText(test, L"Comments").find(L"test signing keys"), std::wstring::npos);

    // This test program is of the test flavour too, and reads its own pins as the signer does.
    EXPECT_TRUE(IsTestBuild());
    for (const std::string& pin : testPins)
        EXPECT_NE(BuildKeyPins().find(std::wstring(pin.begin(), pin.end())), std::wstring::npos) << pin;
}

// The file that passes the check is the file that is loaded: while it is checked and loaded
// nobody may write it, and one that someone holds open for writing is refused. The same where the
// system knows no library search flags and the loader falls back to the altered search order.
TEST(SignedLoad, LoadsOnlyAPublisherSignedFileNobodyIsWriting) {
    TempDir dir;
    struct Case {
        const wchar_t* fixture;
        bool heldForWriting;
        SignedLoad expected;
    };
    const Case cases[] = {
        {L"hook_dll_publisher.dll", false, SignedLoad::Loaded},
        {L"hook_dll.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_other.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_impostor.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_publisher.dll", true, SignedLoad::NotSigned},
        {L"no_such.dll", false, SignedLoad::NotSigned},
    };
    int row = 0;
    for (bool fallback : {false, true}) {
        bool previous = ForceLoaderFallback(fallback);
        for (const Case& c : cases) {
            // A fresh name per row: a module already loaded would be found by its name.
            std::wstring path = dir / (L"row" + std::to_wstring(++row) + L".dll");
            ::CopyFileW(FixturePath(c.fixture).c_str(), path.c_str(), FALSE);
            HANDLE writer = c.heldForWriting ? ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             nullptr, OPEN_EXISTING, 0, nullptr)
                                             : INVALID_HANDLE_VALUE;
            HMODULE module = reinterpret_cast<HMODULE>(1);
            EXPECT_EQ(LoadPublisherSignedLibrary(path.c_str(), &module), c.expected) << row << " fallback " << fallback;
            EXPECT_EQ(module != nullptr, c.expected == SignedLoad::Loaded) << row << " fallback " << fallback;
            if (module) ::FreeLibrary(module);
            if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        }
        // Only a full path: a bare name would be looked up along the search path.
        ::CopyFileW(FixturePath(L"hook_dll_publisher.dll").c_str(), (ExeFolder() + L"\\vela_bare.dll").c_str(), FALSE);
        EXPECT_EQ(LoadLibraryBeside(L"vela_bare.dll"), nullptr) << "fallback " << fallback;
        ::DeleteFileW((ExeFolder() + L"\\vela_bare.dll").c_str());
        ForceLoaderFallback(previous);
    }
}

class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSmartLogger::Get().SetPath(dir_ / L"mural_uninst.log");
        record_ = dir_ / L"record.txt";
        ::SetEnvironmentVariableW(L"VELA_RECORD", record_.c_str());
    }
    std::wstring LogText() const { return ReadUtf8File(dir_ / L"mural_uninst.log"); }

    TempDir dir_;
    std::wstring record_;
};

TEST_F(RunProgramTest, StartsASignedProgramWithItsCommandLineAndWaits) {
    std::wstring exe = FixturePath(L"recorder_publisher.exe");
    ASSERT_TRUE(RunProgram(exe.c_str(), L"/uninstall /product=mural", true, true, 20000));
    // Waited: the record is there as soon as the call returns.
    std::wstring rec = ReadUtf8File(record_);
    EXPECT_NE(rec.find(L"/uninstall /product=mural"), std::wstring::npos) << rec;
    std::wstring log = LogText();
    EXPECT_NE(log.find(L" call exe begin, path=[" + exe + L"] cmd=[/uninstall /product=mural]\r\n"),
              std::wstring::npos) << log;
    EXPECT_NE(log.find(L" call exe return [1], path=[" + exe + L"], cmd=[/uninstall /product=mural], sync[1]\r\n"),
              std::wstring::npos) << log;
}

TEST_F(RunProgramTest, SignerCheckRefusesUnsignedButUncheckedRunsIt) {
    std::wstring exe = FixturePath(L"recorder.exe");
    EXPECT_FALSE(RunProgram(exe.c_str(), L"checked", true, true, 20000));
    EXPECT_TRUE(RunProgram(exe.c_str(), L"unchecked", false, true, 20000));
    std::wstring rec = ReadUtf8File(record_);
    EXPECT_NE(rec.find(L" unchecked\r\n"), std::wstring::npos) << rec;
    EXPECT_EQ(rec.find(L" checked\r\n"), std::wstring::npos) << rec;
    EXPECT_NE(LogText().find(L"call exe return [0], path=[" + exe + L"], cmd=[checked], sync[1]"),
              std::wstring::npos);
}

// Between the signer check and the start (or the load) the file is held: each way of putting
// other bytes under its name fails, and what runs is what was checked.
struct SwapTry {
    const wchar_t* how;
    bool (*attempt)(const std::wstring& path, const std::wstring& other);
};
const SwapTry* g_swap = nullptr;
std::wstring g_swapOther;
int g_swapTries = 0;
bool g_swapped = false;

void TrySwapHeld(const wchar_t* path) {
    ++g_swapTries;
    g_swapped = g_swap->attempt(path, g_swapOther) || g_swapped;
}

TEST_F(RunProgramTest, AHookFileCannotBeSwappedBetweenItsCheckAndItsStartOrLoad) {
    const SwapTry tries[] = {
        {L"overwrite", [](const std::wstring& p, const std::wstring& o) { return ::CopyFileW(o.c_str(), p.c_str(), FALSE) != 0; }},
        {L"replace", [](const std::wstring& p, const std::wstring& o) {
             return ::MoveFileExW(o.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }},
        {L"rename", [](const std::wstring& p, const std::wstring&) { return ::MoveFileW(p.c_str(), (p + L".away").c_str()) != 0; }},
        {L"delete", [](const std::wstring& p, const std::wstring&) { return ::DeleteFileW(p.c_str()) != 0; }},
    };
    HeldFileProbe previous = SetHeldFileProbe(&TrySwapHeld);
    int row = 0;
    for (const SwapTry& t : tries) {
        for (bool load : {false, true}) {
            const wchar_t* fixture = load ? L"hook_dll_publisher.dll" : L"recorder_publisher.exe";
            std::wstring path = dir_ / (L"hook" + std::to_wstring(++row) + (load ? L".dll" : L".exe"));
            g_swapOther = dir_ / L"other.bin";
            ASSERT_TRUE(::CopyFileW(FixturePath(fixture).c_str(), path.c_str(), FALSE));
            ASSERT_TRUE(::CopyFileW(FixturePath(load ? L"hook_dll.dll" : L"recorder.exe").c_str(), g_swapOther.c_str(), FALSE));
            g_swap = &t;
            g_swapTries = 0;
            g_swapped = false;
            if (load) {
                HMODULE module = nullptr;
                EXPECT_EQ(LoadPublisherSignedLibrary(path.c_str(), &module), SignedLoad::Loaded) << t.how;
                if (module) ::FreeLibrary(module);
            } else {
                EXPECT_TRUE(RunProgram(path.c_str(), L"held", true, true, 20000)) << t.how;
            }
            EXPECT_EQ(g_swapTries, 1) << t.how << " load " << load;
            EXPECT_FALSE(g_swapped) << t.how << " load " << load;
            EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(FixturePath(fixture))) << t.how << " load " << load;
        }
    }
    SetHeldFileProbe(previous);
    EXPECT_NE(ReadUtf8File(record_).find(L" held\r\n"), std::wstring::npos);
}

TEST_F(RunProgramTest, MissingFileDoesNothingAndLogsNothing) {
    EXPECT_FALSE(RunProgram((dir_ / L"absent.exe").c_str(), L"", false, false, 0));
    EXPECT_FALSE(FileExists(dir_ / L"mural_uninst.log"));
}

// A child that runs until it is ended: a call that waited for it would not come back while it
// runs (nor before the test's bound).
TEST_F(RunProgramTest, NoWaitReturnsBeforeTheProgramHasRun) {
    std::wstring exe = dir_ / L"sleeper.exe";
    ASSERT_TRUE(::CopyFileW(FixturePath(L"proc_stub.exe").c_str(), exe.c_str(), FALSE));
    struct Case {
        bool wait;
        unsigned long timeoutMs;
    };
    // A zero time-out means no wait at all, just as wait off.
    for (const Case& c : {Case{false, 60000}, Case{true, 0}}) {
        DWORD start = ::GetTickCount();
        EXPECT_TRUE(RunProgram(exe.c_str(), L"sleep", false, c.wait, c.timeoutMs));
        EXPECT_LT(::GetTickCount() - start, 20000u) << c.wait;
        EXPECT_FALSE(WaitForNoProcessUnder(dir_.path(), 0)) << "the program had already ended; wait " << c.wait;
        KillProcessesUnder(dir_.path());
        EXPECT_TRUE(WaitForNoProcessUnder(dir_.path(), 20000));
    }
}

}  // namespace
