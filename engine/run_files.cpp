/*
 * Turns the run record into JSON run files in the user's temp folder and reads the result file
 * back. JsonStream lays the document out piece by piece in cJSON_Print's layout and hands chunks
 * of about 64 KB to a write callback. CRunRecord::WriteJson drives it while holding the record's
 * lock; ToJson gathers the output into a string, and WriteRunFile streams it into a new file that
 * then takes the name. WriteRunFiles writes the plan file first in a dry run, then the result
 * file, which names the plan. ResultFileCarries reads the result file back and checks whether it
 * holds a given run id with an outcome other than "started".
 */
#include "engine/run_files.h"
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include "base/log.h"
#include "base/paths.h"
#include "cJSON.h"
#include "engine/run_record.h"
#include "platform/handles.h"
#include "platform/user_file.h"
#include "report/codec.h"

namespace {

// Frees a parsed or created cJSON tree when its JsonPtr leaves scope, so the early returns in
// Number and ResultFileCarries leak nothing.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Far above any real result file (the sample product's is some 300 KB): read back whole.
constexpr DWORD kMaxResultFileBytes = 64u << 20;

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// Formats as UTC with a trailing Z; callers pass times from GetSystemTimeAsFileTime. If the
// conversion fails, the zeroed SYSTEMTIME prints as all zeros.
std::string IsoTime(const FILETIME& ft) {
    SYSTEMTIME t{};
    ::FileTimeToSystemTime(&ft, &t);
    char text[32];
    _snprintf(text, 31, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    // _snprintf leaves the text unterminated when it truncates, so the last byte is set by hand.
    // The longest normal output is 20 characters.
    text[31] = 0;
    return text;
}

}  // namespace

namespace {

// The document laid out byte for byte as cJSON_Print lays out the same tree (a tab per level,
// `"key":<tab>value`, the elements of an array on one line after ", "), written a piece at a
// time: the result file's readers see the same file as before it was streamed.
class JsonStream {
public:
    // Only a reference to the callback is kept, so the function object must outlive the stream.
    // The buffer is reserved once for a whole chunk.
    explicit JsonStream(const std::function<bool(const char*, size_t)>& write) : write_(write) { buffer_.reserve(kChunk); }

    void OpenObject() {
        Put("{\n");
        Open();
    }
    // A member was written when first_ is false. The closing brace then goes on its own line at
    // the parent's depth: an empty object prints "{\n}", and one member at the top prints
    // "{\n\t"a":\t1\n}".
    void CloseObject() {
        const bool any = !first_.back();
        first_.pop_back();
        if (any) Put("\n");
        Tabs(depth_ - 1);
        Put("}");
        --depth_;
    }
    // Every member after the first is preceded by ",\n". Tabs follow the current depth, so nested
    // objects indent one tab more per level.
    void Key(const char* name) {
        if (!first_.back()) Put(",\n");
        first_.back() = false;
        Tabs(depth_);
        String(name);
        Put(":\t");
    }
    void OpenArray() {
        Put("[");
        Open();
    }
    // Array elements share one line, separated by ", ". An object element still opens with "{\n"
    // and indents from the array's depth.
    void Element() {
        if (!first_.back()) Put(", ");
        first_.back() = false;
    }
    void CloseArray() {
        first_.pop_back();
        Put("]");
        --depth_;
    }

    // As cJSON escapes: quote, backslash and the named controls by letter, other controls as
    // \u00XX, every other byte as it is; the text ends at a NUL, as a C string does.
    void String(const char* text) {
        // Bytes are copied in runs between escapes. For a"b, the run "a" is written, then \", then
        // the run starts again at b and is flushed after the loop.
        Put("\"");
        const char* run = text;
        for (const char* p = text; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c > 31 && c != '"' && c != '\\') continue;
            Put(run, static_cast<size_t>(p - run));
            run = p + 1;
            char escaped[8];
            switch (c) {
            case '\\': Put("\\\\"); break;
            case '"': Put("\\\""); break;
            case '\b': Put("\\b"); break;
            case '\f': Put("\\f"); break;
            case '\n': Put("\\n"); break;
            case '\r': Put("\\r"); break;
            case '\t': Put("\\t"); break;
            default:
                _snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                escaped[7] = 0;
                Put(escaped);
                break;
            }
        }
        Put(run, std::strlen(run));
        Put("\"");
    }
    void String(const std::wstring& text) { String(Utf8(text).c_str()); }
    // The number as cJSON prints it, by cJSON itself: its precision rules stay its own.
    void Number(double value) {
        // If cJSON cannot create or print the number, nothing is written and the whole stream
        // reports failure at Finish. Later pieces are still laid out.
        JsonPtr number(cJSON_CreateNumber(value));
        char* printed = number ? cJSON_PrintUnformatted(number.get()) : nullptr;
        if (!printed) {
            ok_ = false;
            return;
        }
        Put(printed);
        cJSON_free(printed);
    }
    void Bool(bool value) { Put(value ? "true" : "false"); }
    void Null() { Put("null"); }
    void Fail() { ok_ = false; }
    void EndLine() { Put("\n"); }

    // Flushes what is left in the buffer. The result is false if any write or number failed along
    // the way.
    bool Finish() {
        Send();
        return ok_;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;

    void Open() {
        ++depth_;
        first_.push_back(true);
    }
    void Tabs(size_t n) { buffer_.append(n, '\t'); }
    void Put(const char* text) { Put(text, std::strlen(text)); }
    void Put(const char* bytes, size_t size) {
        buffer_.append(bytes, size);
        // A flush happens as soon as a chunk's worth has gathered, so memory stays near one chunk
        // plus the largest single piece.
        if (buffer_.size() >= kChunk) Send();
    }
    void Send() {
        // After the first failed write, later chunks are dropped rather than sent, but the buffer
        // is still cleared.
        if (ok_ && !buffer_.empty() && !write_(buffer_.data(), buffer_.size())) ok_ = false;
        buffer_.clear();
    }

    const std::function<bool(const char*, size_t)>& write_;
    std::string buffer_;
    std::vector<bool> first_;  // per open object or array: nothing in it yet
    size_t depth_ = 0;
    bool ok_ = true;
};

}  // namespace

// The string callback never fails, so an empty result comes only from a failed number or a failed
// walk of the removed lists.
std::string CRunRecord::ToJson(const char* kind, bool dryRun, bool withItems, const char* outcome, int exitCode,
                               const std::wstring& planPath) const {
    std::string text;
    const bool ok = WriteJson(
        [&text](const char* bytes, size_t size) {
            text.append(bytes, size);
            return true;
        },
        kind, dryRun, withItems, outcome, exitCode, planPath);
    return ok ? text : std::string();
}

bool CRunRecord::WriteJson(const std::function<bool(const char*, size_t)>& write, const char* kind, bool dryRun,
                           bool withItems, const char* outcome, int exitCode, const std::wstring& planPath) const {
    // The lock is held for the whole document, so every list is written as of one moment.
    _BaseModule::CAutoLocker guard(&lock_);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    JsonStream out(write);
    out.OpenObject();
    out.Key("schema_version");
    out.Number(kSchemaVersion);
    out.Key("kind");
    out.String(kind);
    out.Key("run_id");
    out.String(runId_);
    out.Key("dry_run");
    out.Bool(dryRun);
    out.Key("outcome");
    out.String(outcome);
    out.Key("exit_code");
    // A run that has no exit code yet writes null, so readers can tell it apart from a code of 0.
    if (exitCode == kNoExitCodeYet)
        out.Null();
    else
        out.Number(exitCode);
    out.Key("started");
    out.String(IsoTime(started_).c_str());
    out.Key("ended");
    out.String(IsoTime(now).c_str());
    out.Key("install_dir");
    out.String(installDir_);
    // installDirProtected_ has three states: a negative value leaves the key out, 1 writes true,
    // and any other value writes false.
    if (installDirProtected_ >= 0) {
        out.Key("install_dir_protected");
        out.Bool(installDirProtected_ == 1);
    }
    if (!planPath.empty()) {
        out.Key("plan");
        out.String(planPath);
    }

    // With withItems false the array is written empty. If ForEach fails, the stream is marked
    // failed, but the array is still closed so the layout stays whole.
    auto paths = [&](const char* name, RecordSpill::List list) {
        out.Key(name);
        out.OpenArray();
        if (withItems && !removed_.ForEach(list, [&out](const std::wstring& path) {
                out.Element();
                out.String(path);
            }))
            out.Fail();
        out.CloseArray();
    };
    // Objects of an array, each of `fields` strings and numbers, in the order given.
    auto objects = [&](const char* name, const std::vector<Named>& list, const std::function<void(const Named&)>& fields) {
        out.Key(name);
        out.OpenArray();
        if (withItems) {
            for (const Named& n : list) {
                out.Element();
                out.OpenObject();
                fields(n);
                out.CloseObject();
            }
        }
        out.CloseArray();
    };
    auto registry = [&](const char* name, const std::vector<Named>& list, bool values) {
        objects(name, list, [&](const Named& n) {
            out.Key("key");
            out.String(n.path);
            if (values) {
                out.Key("name");
                out.String(n.detail);
            }
            out.Key("view");
            out.String(RegistryViewName(n.view));
        });
    };
    // Only the first recorded task or service is written. The field is null when none was recorded
    // or items are left out.
    auto single = [&](const char* name, const std::vector<std::wstring>& list) {
        out.Key(name);
        if (withItems && !list.empty())
            out.String(list.front());
        else
            out.Null();
    };

    out.Key("removed");
    out.OpenObject();
    paths("files", RecordSpill::kFiles);
    paths("folders", RecordSpill::kFolders);
    registry("keys", keys_, false);
    registry("values", values_, true);
    paths("shortcuts", RecordSpill::kShortcuts);
    single("task", tasks_);
    single("service", services_);
    out.CloseObject();

    objects("deferred", deferred_, [&](const Named& d) {
        out.Key("path");
        out.String(d.path);
        out.Key("error");
        out.Number(d.error);
    });
    objects("kept", kept_, [&](const Named& k) {
        out.Key("path");
        out.String(k.path);
        out.Key("reason");
        out.String(KeepReasonName(static_cast<KeepReason>(k.kind)));
        // A kept key or value is named as the removed ones are, with its view.
        if (k.registry && !k.detail.empty()) {
            out.Key("name");
            out.String(k.detail);
        }
        if (k.registry) {
            out.Key("view");
            out.String(RegistryViewName(k.view));
        }
    });
    objects("hooks", hooks_, [&](const Named& h) {
        out.Key("path");
        out.String(h.path);
        out.Key("call");
        out.String(h.detail);
        out.Key("result");
        out.String(h.result);
    });
    // Steps are written even when withItems is false, so a dry run's result file still carries its
    // timings.
    out.Key("steps");
    out.OpenArray();
    for (const auto& s : steps_) {
        out.Element();
        out.OpenObject();
        out.Key("step");
        out.String(s.first.c_str());
        out.Key("seconds");
        // Rounds to milliseconds: 1.23456 seconds gives 1234.56 + 0.5, which truncates to 1235 and
        // prints as 1.235.
        out.Number(static_cast<double>(static_cast<long long>(s.second * 1000 + 0.5)) / 1000);
        out.CloseObject();
    }
    out.CloseArray();
    out.CloseObject();
    out.EndLine();
    return out.Finish();
}

bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
    return platform::ReplaceUserFile(path, bytes);
}

namespace {

// The name a run file is written under: its own, or, when a folder or a link has taken that, the
// one beside it, said in the log (a script that finds no file there reads the log's line).
std::wstring RunFileName(const std::wstring& temp, const wchar_t* name, bool logTaken) {
    const std::wstring path = JoinPath(temp, name);
    std::wstring taken;
    const std::wstring used = UsableRunFileName(path, &taken);
    // ResultFileCarries passes false, so reading the result back adds no line to the log.
    if (logTaken && !taken.empty()) Log(L"%s", RunFileNameTakenText(path, taken, used).c_str());
    return used;
}

// One run file, streamed from the record into the new file that then takes the name.
bool WriteRunFile(const std::wstring& path, const CRunRecord& record, const char* kind, bool dryRun, bool withItems,
                  const char* outcome, int exitCode, const std::wstring& planPath) {
    return platform::ReplaceUserFileWith(path, [&](HANDLE file) {
        return record.WriteJson(
            [file](const char* bytes, size_t size) {
                DWORD written = 0;
                // Short writes count as failures. That makes WriteJson, and in turn WriteRunFile,
                // report false.
                return ::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
            },
            kind, dryRun, withItems, outcome, exitCode, planPath);
    });
}

}  // namespace

// Nothing is written when the user's temp folder cannot be found. The plan goes first so its final
// name can be written into the result.
void WriteRunFiles(bool dryRun, const char* outcome, int exitCode) {
    std::wstring temp = UserTempFolder();
    if (temp.empty()) return;
    CRunRecord& record = CRunRecord::Get();
    std::wstring plan;
    if (dryRun) {
        // Only a dry run lists its items in the log, next to the plan file that carries them.
        record.LogItems();
        plan = RunFileName(temp, kPlanFileName, true);
        if (!WriteRunFile(plan, record, "plan", true, true, outcome, exitCode, L""))
            Log(L"write %s failed, error=%d", plan.c_str(), static_cast<int>(::GetLastError()));
    }
    std::wstring result = RunFileName(temp, kResultFileName, true);
    // In a dry run the result leaves its items out (withItems is !dryRun) and points to the plan.
    // A real run's result carries the items itself.
    if (!WriteRunFile(result, record, "result", dryRun, !dryRun, outcome, exitCode, plan))
        Log(L"write %s failed, error=%d", result.c_str(), static_cast<int>(::GetLastError()));
}

bool ResultFileCarries(const std::wstring& runId) {
    std::wstring temp = UserTempFolder();
    if (temp.empty() || runId.empty()) return false;
    const std::wstring path = RunFileName(temp, kResultFileName, false);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target. The attribute check
    // below then rejects links and folders.
    platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nFileSizeHigh ||
        info.nFileSizeLow > kMaxResultFileBytes)
        return false;
    // The file is read whole into a string of its exact size. An empty file stays empty and fails
    // to parse, which returns false.
    std::string text(info.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!text.empty() && (!::ReadFile(file.get(), &text[0], info.nFileSizeLow, &read, nullptr) || read != info.nFileSizeLow))
        return false;
    // cJSON_Parse reads only up to the first NUL byte, so anything after one in the file is
    // ignored.
    JsonPtr doc(cJSON_Parse(text.c_str()));
    const cJSON* id = doc ? cJSON_GetObjectItemCaseSensitive(doc.get(), "run_id") : nullptr;
    const cJSON* outcome = doc ? cJSON_GetObjectItemCaseSensitive(doc.get(), "outcome") : nullptr;
    // The id is compared as UTF-8 bytes. A file whose outcome is still "started" does not count as
    // carrying the run.
    return cJSON_IsString(id) && cJSON_IsString(outcome) && id->valuestring == Utf8(runId) &&
           std::strcmp(outcome->valuestring, "started") != 0;
}
