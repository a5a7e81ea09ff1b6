/*
 * Reads the setup project into fixed-size records and strings that the getters copy out. The
 * project is read either from the executable's configuration archive, unpacked into memory, or
 * from a file on disk. ReadProject does the shared parsing and hands the root list's name to a
 * callback that loads it from whichever source is in use. A project whose root list is not named
 * or cannot be found fails. The getters copy into caller buffers and zero or clear them when the
 * index or size does not fit.
 */
#include "config/setup_config.h"
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include "base/paths.h"
#include "config/resource_unpack.h"
#include "config/xml_archive.h"

namespace {

constexpr size_t kTextField = 260;
// Window class names must stay under this limit, which is below the 200-unit size of the record's
// field.
constexpr size_t kWindowClassLimit = 196;
// Project paths of this length or more are refused before the file system is touched.
constexpr size_t kMaxProjectPath = 512;

struct RootKeyEntry {
    const wchar_t* name;
    HKEY key;
};
const RootKeyEntry kRootKeys[] = {
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKEY_USERS", HKEY_USERS},                 {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// The 64-bit test for the rundll items' System attribute: a 64-bit program runs only on 64-bit
// Windows, and a 32-bit one there runs under WOW64.
bool RunsOn64BitWindows() {
    // A 64-bit build can only run on 64-bit Windows.
    if (sizeof(void*) == 8) return true;
    using Fn = BOOL(WINAPI*)(HANDLE, BOOL*);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return fn && fn(::GetCurrentProcess(), &wow64) && wow64;
}

bool IsFile(const std::wstring& path) {
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool CopyText(const std::wstring& text, wchar_t* buffer, int size) {
    if (!buffer) return false;
    // The buffer is emptied first, so a failed copy leaves an empty string.
    if (size > 0) buffer[0] = 0;
    // No truncation here: text of 5 units needs a size of at least 6.
    if (size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

template <typename Record>
bool CopyRecord(const std::vector<Record>& list, int index, Record* out) {
    if (!out) return false;
    // The record is zeroed before the index is checked, so an index out of range returns a zeroed
    // record.
    std::memset(out, 0, sizeof(Record));
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    *out = list[static_cast<size_t>(index)];
    return true;
}

// Reads a text attribute into a fixed field; false when it does not fit, which drops the element.
template <size_t N>
bool ReadField(const CXMLArchiveItem& item, const wchar_t* name, wchar_t (&field)[N], size_t limit = N) {
    std::wstring text;
    item.GetAttributeText(name, text);
    // With the default limit N, a 260-unit field takes up to 259 units; CloseProgramItem passes a
    // smaller limit.
    if (text.size() >= limit) return false;
    wmemcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// Clears the list and appends one record per element in document order; an element that is
// not an element node ends the list, a record the reader refuses is dropped.
template <typename Record, typename Reader>
void ReadList(const CXMLArchive& archive, const wchar_t* path, std::vector<Record>& list, Reader read) {
    list.clear();
    CXMLArchiveItemList elements = archive.GetItemList(path);
    for (int i = 0; i < elements.GetCount(); ++i) {
        CXMLArchiveItem item = elements.GetItem(i);
        if (!item.IsValid()) break;
        Record record;
        // Zeroed, so fields the reader never sets, and any padding, read as zero.
        std::memset(&record, 0, sizeof(record));
        if (read(item, record)) list.push_back(record);
    }
}

bool ReadCallProgram(const CXMLArchiveItem& item, CallProgramItem& r) {
    // If any one of the six text fields is too long, the whole program entry is dropped.
    if (!ReadField(item, L"FileName", r.fileName) || !ReadField(item, L"Type", r.type) ||
        !ReadField(item, L"FuncName", r.funcName) || !ReadField(item, L"Para", r.para) ||
        !ReadField(item, L"Cmdline", r.cmdline) || !ReadField(item, L"SignType", r.signType))
        return false;
    item.GetAttributeInt(L"WaitTime", r.waitTime, 0);
    // Sync defaults to 1, so a program without the attribute is waited for.
    item.GetAttributeInt(L"Sync", r.sync, 1);
    return true;
}

bool ReadRundll(const CXMLArchiveItem& item, RundllItem& r) {
    std::wstring system;
    item.GetAttributeText(L"System", system);
    // System must be exactly "32" or "64"; any other value drops the item.
    if (system != L"32" && system != L"64") return false;
    // Only items built for the running Windows are kept: on 64-bit Windows just "64", on 32-bit
    // Windows just "32".
    if ((system == L"64") != RunsOn64BitWindows()) return false;
    if (!ReadField(item, L"FileName", r.fileName) || !ReadField(item, L"Entry", r.entry) ||
        !ReadField(item, L"Cmdline", r.cmdline))
        return false;
    item.GetAttributeInt(L"WaitTime", r.waitTime, 0);
    return true;
}

bool ReadCloseProgram(const CXMLArchiveItem& item, CloseProgramItem& r) {
    if (!ReadField(item, L"WindowClass", r.windowClass, kWindowClassLimit)) return false;
    std::wstring message;
    // A missing Message means WM_CLOSE, and an unrecognised name maps to WM_CLOSE as well.
    item.GetAttributeText(L"Message", message, L"WM_CLOSE");
    r.message = WindowMessageFromName(message.c_str());
    item.GetAttributeInt(L"WPARAM", r.wParam, 0x168);
    item.GetAttributeInt(L"LPARAM", r.lParam, 0x168);
    // The timeout defaults to 2000 milliseconds.
    item.GetAttributeInt(L"Timeout", r.timeout, 2000);
    return true;
}

}  // namespace

HKEY RootKeyFromName(const wchar_t* name) {
    if (name)
        for (const RootKeyEntry& k : kRootKeys)
            if (::lstrcmpiW(name, k.name) == 0) return k.key;
    // Both a null name and an unknown name fall back to HKEY_LOCAL_MACHINE.
    return HKEY_LOCAL_MACHINE;
}

const wchar_t* RootKeyName(HKEY root) {
    for (const RootKeyEntry& k : kRootKeys)
        if (k.key == root) return k.name;
    return nullptr;
}

UINT WindowMessageFromName(const wchar_t* name) {
    // Compared with wcscmp, so "wm_quit" does not match and gives WM_CLOSE.
    if (name && !wcscmp(name, L"WM_QUIT")) return WM_QUIT;
    if (name && !wcscmp(name, L"WM_COMMAND")) return WM_COMMAND;
    return WM_CLOSE;
}

bool CSetupConfig::Init(HMODULE module, UINT resourceId, const wchar_t* resourceType,
                        const wchar_t* projectFileName) {
    CResourceUnpack unpack;
    if (!unpack.Init(module, MAKEINTRESOURCEW(resourceId), resourceType)) return false;
    // Parsed from the unpacked bytes themselves: a file in %TEMP% could be rewritten between the
    // unpack and the parse by any process of the user.
    std::map<std::wstring, std::string> members;
    if (!unpack.ExtractToMemory(members)) return false;
    // Members are found by a linear scan that ignores case, so "Setup.xml" finds the member stored
    // as "SETUP.XML".
    auto member = [&members](const std::wstring& name) -> const std::string* {
        for (const auto& m : members)
            if (::lstrcmpiW(m.first.c_str(), name.c_str()) == 0) return &m.second;
        return nullptr;
    };
    // A null project name is looked up as "", which no member has, because ExtractToMemory names
    // path-less members "[Content]".
    const std::string* project = member(projectFileName ? projectFileName : L"");
    CXMLArchive archive;
    if (!project || FAILED(archive.OpenBytes(*project))) return false;
    // The project directory is empty, so the root-list name is passed to the callback as a member
    // name rather than a path.
    return ReadProject(archive, L"", [&](const std::wstring& rootList) {
        // An unreadable list leaves it empty; only a missing one fails the project.
        const std::string* bytes = member(rootList);
        if (bytes) rootDirList_.LoadFromBytes(*bytes);
        return bytes != nullptr;
    });
}

bool CSetupConfig::LoadProject(const wchar_t* path) {
    // The path must name an existing file, not a folder.
    if (!path || wcslen(path) >= kMaxProjectPath || !IsFile(path)) return false;
    std::wstring projectDir = path;
    size_t slash = projectDir.find_last_of(L"\\/");
    // Everything before the last slash of either kind; "C:\p\setup.xml" gives "C:\p", and a bare
    // file name gives an empty directory.
    projectDir = slash == std::wstring::npos ? std::wstring() : projectDir.substr(0, slash);

    CXMLArchive archive;
    if (FAILED(archive.Open(path))) return false;
    return ReadProject(archive, projectDir, [this](const std::wstring& rootList) {
        if (!IsFile(rootList)) return false;
        // The loader's result is ignored: a list that exists but cannot be parsed leaves the
        // project accepted with an empty list.
        rootDirList_.LoadFromFile(rootList.c_str());
        return true;
    });
}

bool CSetupConfig::ReadProject(const CXMLArchive& archive, const std::wstring& projectDir,
                               const std::function<bool(const std::wstring&)>& loadRootList) {
    CXMLArchiveItem main = archive.GetItem(L"Setup/Main");
    main.GetAttributeText(L"Version", version_);
    // The current value is passed as the default, so a missing attribute keeps 100 or whatever an
    // earlier read left.
    main.GetAttributeInt(L"MinimizeSpace", minimizeSpace_, minimizeSpace_);
    std::wstring rootListName, fileListName;
    archive.GetItem(L"Setup/UninstallRootDirFileList").GetAttributeText(L"File", rootListName);
    // These values are stored before the root-list check, so they are set even when the project
    // then fails.
    rootListPath_ = JoinPath(projectDir, rootListName);
    CXMLArchiveItem fileList = archive.GetItem(L"Setup/FileList");
    fileList.GetAttributeInt(L"FileCount", fileCount_, fileCount_);
    fileList.GetAttributeText(L"File", fileListName);
    fileListPath_ = JoinPath(projectDir, fileListName);

    // Without its root list the uninstall could not tell the product's files from the user's;
    // a missing name must not let the project folder itself pass for the list.
    if (rootListName.empty() || !loadRootList(rootListPath_)) return false;

    CXMLArchiveItem regAppPath = archive.GetItem(L"Setup/RegAppPath");
    // Without this element, the registry fields keep their previous values.
    if (regAppPath.IsValid()) {
        std::wstring root;
        regAppPath.GetAttributeText(L"HKEY", root);
        regRoot_ = RootKeyFromName(root.c_str());
        regAppPath.GetAttributeText(L"SubKey", regSubKey_);
        regAppPath.GetAttributeText(L"Value", regValue_);
    }
    archive.GetItem(L"Setup/Application").GetAttributeText(L"MainApp", mainApp_);

    // The three lists are read only once the root list has loaded; each is cleared and refilled.
    ReadList(archive, L"Setup/CloseAllPrograms/Program", closePrograms_, ReadCloseProgram);
    ReadList(archive, L"Setup/RundllUnRegisterOnUnInst/Item", rundllItems_, ReadRundll);
    ReadList(archive, L"Setup/CallProgramOnUninst/Program", uninstallCalls_, ReadCallProgram);
    return true;
}

bool CSetupConfig::GetVersion(wchar_t* buffer, int size) { return CopyText(version_, buffer, size); }
bool CSetupConfig::GetMainApp(wchar_t* buffer, int size) { return CopyText(mainApp_, buffer, size); }
bool CSetupConfig::GetRegAppPathSubKey(wchar_t* buffer, int size) { return CopyText(regSubKey_, buffer, size); }
bool CSetupConfig::GetRegAppPathValue(wchar_t* buffer, int size) { return CopyText(regValue_, buffer, size); }

bool CSetupConfig::GetCloseProgram(int index, CloseProgramItem* out) { return CopyRecord(closePrograms_, index, out); }
// Nothing in ReadProject fills installCalls_, so after a load this answers false with a zeroed
// record.
bool CSetupConfig::GetInstallCall(int index, CallProgramItem* out) { return CopyRecord(installCalls_, index, out); }
bool CSetupConfig::GetUninstallCall(int index, CallProgramItem* out) { return CopyRecord(uninstallCalls_, index, out); }
bool CSetupConfig::GetRundll(int index, RundllItem* out) const { return CopyRecord(rundllItems_, index, out); }

bool CSetupConfig::GetCheckFile(int index, wchar_t* buffer, int size) {
    if (!buffer) return false;
    // The whole buffer is zeroed, which supplies the terminator after a shortened copy.
    if (size > 0) wmemset(buffer, 0, static_cast<size_t>(size));
    if (index < 0 || index >= GetCheckFileCount() || size <= 0) return false;
    // Truncated to the buffer, always terminated.
    const std::wstring& text = checkFiles_[static_cast<size_t>(index)];
    // Longer text is cut short instead of failing: with size 4, "abcdef" copies "abc" and
    // buffer[3] stays 0.
    size_t n = text.size() < static_cast<size_t>(size) - 1 ? text.size() : static_cast<size_t>(size) - 1;
    wmemcpy(buffer, text.c_str(), n);
    return true;
}
