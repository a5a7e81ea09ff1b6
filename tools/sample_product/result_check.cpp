/*
 * Reads an uninstaller's JSON result file or dry-run plan into a RunFile and checks it two ways:
 * against the machine, and against another RunFile. ReadRunFile upper-cases every path and turns
 * each registry key or value into one "<KEY>|<view>" or "<KEY>|<name>|<view>" line through KeyLine
 * and ValueLine. As a result, every later match is an exact comparison of upper-cased strings.
 * CompareWithMachine first tests each claim in the file against the file system, the registry and
 * the pending boot deletes. It then walks the before and after inventories in step to find changes
 * the file does not mention. ComparePlanWithResult reduces both documents to sets of tagged lines
 * and reports the lines that only one of them has.
 */
#include "tools/sample_product/result_check.h"
#include <windows.h>
#include <shlwapi.h>
#include <algorithm>
#include <cwctype>
#include <memory>
#include <set>
#include "cJSON.h"

namespace sample_product {

namespace {

// Lets unique_ptr free the parsed tree on every return path of ReadRunFile, including the early
// error return.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};

// Upper-cases each character on its own with towupper. Both sides of every comparison go through
// this function, so they stay consistent.
std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// The first call measures the text including its terminator because the length is -1. For "abc", n
// is 4 and the string holds 3 characters. Null, empty or unconvertible input gives an empty
// string.
std::wstring Wide(const char* utf8) {
    if (!utf8) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
    return out;
}

// A member that is missing or is not a string reads as empty, so an absent field cannot be told
// apart from an empty one.
std::wstring Text(const cJSON* parent, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    return cJSON_IsString(item) ? Wide(item->valuestring) : std::wstring();
}

// Any attributes count as existing, so this holds for folders as well as files.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Exact match only, so the caller must pass a value already upper-cased, as the lists are.
bool Has(const std::vector<std::wstring>& list, const std::wstring& upper) {
    return std::find(list.begin(), list.end(), upper) != list.end();
}

// The kept entry `upper` is, or lies below.
bool UnderKept(const RunFile& r, const std::wstring& upper) {
    // Only path entries in r.kept are searched, not keptKeys. For example, a kept "C:\V\LOGS"
    // covers "C:\V\LOGS\A.LOG" but not "C:\V\LOGSX", because the character after the prefix must
    // be a backslash.
    for (const auto& k : r.kept) {
        if (upper == k.first || (upper.size() > k.first.size() && upper.compare(0, k.first.size(), k.first) == 0 &&
                                 upper[k.first.size()] == L'\\'))
            return true;
    }
    return false;
}

// Splits at the first backslash. "HKLM\SOFTWARE\X" gives HKEY_LOCAL_MACHINE with rest
// "SOFTWARE\X". A root other than the three named ones falls to HKEY_USERS. Without a backslash,
// rest is empty and the root itself is opened.
HKEY RootOf(const std::wstring& key, std::wstring* rest) {
    size_t cut = key.find(L'\\');
    std::wstring root = Upper(key.substr(0, cut));
    *rest = cut == std::wstring::npos ? std::wstring() : key.substr(cut + 1);
    if (root == L"HKLM") return HKEY_LOCAL_MACHINE;
    if (root == L"HKCU") return HKEY_CURRENT_USER;
    if (root == L"HKCR") return HKEY_CLASSES_ROOT;
    return HKEY_USERS;
}

// "shared", or any other text, gives 0, which opens the process's default view.
REGSAM ViewOf(const std::wstring& view) {
    if (view == L"32-BIT" || view == L"32-bit") return KEY_WOW64_32KEY;
    if (view == L"64-BIT" || view == L"64-bit") return KEY_WOW64_64KEY;
    return 0;
}

// a is the first bar and b the last. With a single bar they are equal and only the key is tested.
// With "HKLM\SOFTWARE\X|RUN|32-BIT", the name between them is "RUN". If the key cannot be opened,
// the answer is false for a key line and for a value line alike.
bool RegistryHas(const std::wstring& line) {
    // "<KEY>|<view>" or "<KEY>|<name>|<view>"
    size_t a = line.find(L'|'), b = line.rfind(L'|');
    std::wstring rest;
    HKEY root = RootOf(line.substr(0, a), &rest);
    REGSAM view = ViewOf(line.substr(b + 1));
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, rest.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    bool found = true;
    if (a != b) {
        // Names come back upper-cased; value names are not case-sensitive.
        std::wstring name = line.substr(a + 1, b - a - 1);
        found = ::RegQueryValueExW(h, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    ::RegCloseKey(h);
    return found;
}

// Upper-cased once, so that leftForBoot can match it against the file's upper-cased paths.
std::vector<std::wstring> PendingUpper() {
    std::vector<std::wstring> pending = PendingDeletes();
    for (std::wstring& p : pending) p = Upper(p);
    return pending;
}

}  // namespace

// For example, key "HKLM\Software\X" with view "32-bit" becomes "HKLM\SOFTWARE\X|32-BIT".
std::wstring KeyLine(const std::wstring& key, const std::wstring& view) { return Upper(key + L"|" + view); }

std::wstring ValueLine(const std::wstring& key, const std::wstring& name, const std::wstring& view) {
    return Upper(key + L"|" + name + L"|" + view);
}

bool ReadRunFile(const std::wstring& path, RunFile* out, std::string* error) {
    // Sharing for write and delete lets the file be read while the uninstaller still holds it
    // open.
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        *error = "cannot open the file";
        return false;
    }
    std::string bytes;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) bytes.append(buf, got);
    ::CloseHandle(f);
    // cJSON_Parse returns null for a truncated or malformed document. Then doc is null and the
    // check below fails, so a half-written file is reported with its byte count.
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(bytes.c_str()));
    const cJSON* doc = root.get();
    const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc, "removed");
    const cJSON* schema = cJSON_GetObjectItemCaseSensitive(doc, "schema_version");
    // Only the top object, "removed" and a numeric "schema_version" are required. Every other
    // field falls back to a default: empty text, exitCode -1, dryRun false.
    if (!cJSON_IsObject(doc) || !cJSON_IsObject(removed) || !cJSON_IsNumber(schema)) {
        *error = "not a complete result document (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    RunFile r;
    r.schema = schema->valueint;
    r.kind = cJSON_IsString(cJSON_GetObjectItemCaseSensitive(doc, "kind"))
                 ? cJSON_GetObjectItemCaseSensitive(doc, "kind")->valuestring
                 : "";
    r.outcome = cJSON_IsString(cJSON_GetObjectItemCaseSensitive(doc, "outcome"))
                    ? cJSON_GetObjectItemCaseSensitive(doc, "outcome")->valuestring
                    : "";
    r.dryRun = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(doc, "dry_run"));
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(doc, "exit_code");
    r.exitCode = cJSON_IsNumber(code) ? code->valueint : -1;
    r.installDir = Text(doc, "install_dir");
    r.runId = Text(doc, "run_id");
    r.started = Text(doc, "started");
    r.ended = Text(doc, "ended");
    // Members that are not strings are skipped, and each kept path is upper-cased.
    auto paths = [&](const char* name, std::vector<std::wstring>& list) {
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, name)) {
            if (cJSON_IsString(item)) list.push_back(Upper(Wide(item->valuestring)));
        }
    };
    paths("files", r.files);
    paths("folders", r.folders);
    paths("shortcuts", r.shortcuts);
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, "keys")) {
        r.keys.push_back(KeyLine(Text(item, "key"), Text(item, "view")));
    }
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, "values")) {
        r.values.push_back(ValueLine(Text(item, "key"), Text(item, "name"), Text(item, "view")));
    }
    r.task = Text(removed, "task");
    r.service = Text(removed, "service");
    // The upper-cased path feeds the matching, and the path as written feeds the display. A
    // missing or non-numeric "error" is recorded as 0. A repeated path keeps the last error in the
    // map but appears twice in both vectors.
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, "deferred")) {
        std::wstring p = Upper(Text(item, "path"));
        r.deferred.push_back(p);
        const cJSON* e = cJSON_GetObjectItemCaseSensitive(item, "error");
        r.deferredErrors[p] = cJSON_IsNumber(e) ? static_cast<DWORD>(e->valuedouble) : 0;
        r.deferredShown.emplace_back(Text(item, "path"), r.deferredErrors[p]);
    }
    // A path listed twice in "kept" keeps only its last reason in the map. keptShown keeps every
    // entry.
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, "kept")) {
        const cJSON* reason = cJSON_GetObjectItemCaseSensitive(item, "reason");
        std::string why = cJSON_IsString(reason) ? reason->valuestring : "";
        r.keptShown.emplace_back(Text(item, "path"), why);
        // A kept registry key carries its view; every other kept entry is a path.
        if (cJSON_GetObjectItemCaseSensitive(item, "view"))
            r.keptKeys.push_back(KeyLine(Text(item, "path"), Text(item, "view")));
        else
            r.kept[Upper(Text(item, "path"))] = why;
    }
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, "hooks")) {
        r.hooks.push_back(HookCall{Text(item, "path"), Text(item, "call"), Text(item, "result")});
    }
    // A step without a string name or numeric seconds is dropped.
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc, "steps")) {
        const cJSON* step = cJSON_GetObjectItemCaseSensitive(item, "step");
        const cJSON* seconds = cJSON_GetObjectItemCaseSensitive(item, "seconds");
        if (cJSON_IsString(step) && cJSON_IsNumber(seconds)) r.steps.emplace_back(step->valuestring, seconds->valuedouble);
    }
    *out = std::move(r);
    return true;
}

std::vector<std::wstring> CompareWithMachine(const RunFile& r, const std::vector<Item>& before,
                                             const std::vector<Item>& after, const std::vector<std::wstring>& filesBefore) {
    std::vector<std::wstring> diffs;
    const std::vector<std::wstring> pending = PendingUpper();
    // When any boot delete is pending, every path that no longer exists counts as left for the
    // boot, since its moved-aside copy cannot be traced by name.
    auto leftForBoot = [&](const std::wstring& upper) {
        // Pending in place, or moved aside into a holding folder and pending there.
        return Has(pending, upper) || (!Exists(upper) && !pending.empty());
    };

    // Folders are checked only for existing here. No other check uses them.
    for (const auto* list : {&r.files, &r.folders, &r.shortcuts})
        for (const std::wstring& p : *list)
            if (Exists(p)) diffs.push_back(L"listed as removed, still there: " + p);
    for (const std::wstring& p : r.deferred)
        if (!leftForBoot(p)) diffs.push_back(L"listed as left for the boot, not pending: " + p);
    for (const auto& k : r.kept)
        if (!Exists(k.first)) diffs.push_back(L"listed as kept, gone: " + k.first);
    for (const std::wstring& k : r.keys)
        if (RegistryHas(k)) diffs.push_back(L"listed as removed, key still there: " + k);
    for (const std::wstring& k : r.keptKeys)
        if (!RegistryHas(k)) diffs.push_back(L"listed as kept, key gone: " + k);
    for (const std::wstring& v : r.values)
        if (RegistryHas(v)) diffs.push_back(L"listed as removed, value still there: " + v);

    // Items are paired by index, so both inventories must come from TakeInventory in the same
    // order. Items past the shorter list are not checked.
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
        const Item& a = after[i];
        const Item& b = before[i];
        const std::wstring up = Upper(a.what);
        bool told = true;
        const wchar_t* fate = L"";
        // The cases are tried in order, and an item that matches none keeps told true. This
        // applies, for example, to a product item that was already absent before.
        if (a.owner == Owner::User && a.state != State::Removed) {
            told = UnderKept(r, up);
            fate = L"kept";
        } else if (a.state == State::Deferred) {
            told = Has(r.deferred, up) || UnderKept(r, up);
            fate = L"left for the boot";
        } else if (a.state == State::Removed && b.state != State::Removed) {
            fate = L"removed";
            switch (a.kind) {
            case Kind::File: told = Has(r.files, up) || Has(r.shortcuts, up) || Has(r.deferred, up); break;
            case Kind::Key: told = Has(r.keys, KeyLine(a.key, a.view)); break;
            case Kind::Value: told = Has(r.values, ValueLine(a.key, a.name, a.view)); break;
            // Task and service names are compared without regard to case. An empty name in the
            // file matches only an empty item name.
            case Kind::Task: told = Upper(r.task) == Upper(a.name); break;
            case Kind::Service: told = Upper(r.service) == Upper(a.name); break;
            }
        } else if (a.state == State::Present && b.state == State::Present && a.owner == Owner::Product) {
            // Left in place: the file must say so (kept), or it was not the uninstaller's to take.
            told = a.kind == Kind::File && UnderKept(r, up);
            fate = L"left in place";
        }
        if (!told) diffs.push_back(std::wstring(L"seen from outside as ") + fate + L", not in the result file: " + a.what);
    }

    // Each file seen before the run must appear as removed, as deferred, or under a kept path.
    for (const std::wstring& f : filesBefore) {
        std::wstring up = Upper(f);
        bool accounted = Has(r.files, up) || Has(r.deferred, up) || UnderKept(r, up);
        if (!accounted) diffs.push_back(L"a file of the install directory the result file does not account for: " + f);
        else if (Has(r.files, up) && Exists(up)) diffs.push_back(L"listed as removed, still there: " + f);
    }
    return diffs;
}

// Sets make order and repeats irrelevant. Deferred errors, steps, outcome and hook results are not
// compared.
std::vector<std::wstring> ComparePlanWithResult(const RunFile& plan, const RunFile& result) {
    std::vector<std::wstring> diffs;
    auto lines = [](const RunFile& r) {
        std::set<std::wstring> out;
        for (const std::wstring& p : r.files) out.insert(L"file " + p);
        for (const std::wstring& p : r.folders) out.insert(L"folder " + p);
        for (const std::wstring& p : r.shortcuts) out.insert(L"shortcut " + p);
        for (const std::wstring& p : r.keys) out.insert(L"key " + p);
        for (const std::wstring& p : r.values) out.insert(L"value " + p);
        if (!r.task.empty()) out.insert(L"task " + Upper(r.task));
        if (!r.service.empty()) out.insert(L"service " + Upper(r.service));
        for (const std::wstring& p : r.deferred) out.insert(L"deferred " + p);
        // The reason is widened byte by byte, not decoded as UTF-8. Because it is part of the
        // line, a path kept for different reasons shows up as both "plan only" and "result only".
        for (const auto& k : r.kept) out.insert(L"kept " + k.first + L" (" + std::wstring(k.second.begin(), k.second.end()) + L")");
        for (const std::wstring& k : r.keptKeys) out.insert(L"kept key " + k);
        for (const HookCall& h : r.hooks) out.insert(L"hook " + Upper(h.path) + L" " + h.call);
        return out;
    };
    std::set<std::wstring> p = lines(plan), q = lines(result);
    for (const std::wstring& l : p)
        if (!q.count(l)) diffs.push_back(L"plan only: " + l);
    for (const std::wstring& l : q)
        if (!p.count(l)) diffs.push_back(L"result only: " + l);
    return diffs;
}

}  // namespace sample_product
