/*
 * Builds statistics event URLs from a template filled with product and machine identifiers, points
 * them at an OEM host override when one is configured, and fetches them through URLMON, either
 * inline or on a detached thread. Report turns events away when there is no type, no action or a
 * dry run. Otherwise BuildUrl fills the cached members through FillMembers, SendUrl applies
 * OemConfig::ApplyToUrl, and Download picks the synchronous or threaded path. A static counter of
 * pending jobs lets WaitForPendingReports hold the process until detached requests end. Answers
 * are read and discarded; callbacks learn only success or failure.
 */
#include "report/statistic.h"
#include <wininet.h>
#include <urlmon.h>
#include <iphlpapi.h>
#include <shlwapi.h>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>
#include "base/paths.h"
#include "base/simple_thread.h"
#include "base/product_keys.h"
#include "build_settings.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "report/codec.h"
#include "sysinfo/machine_id.h"

namespace {

constexpr wchar_t kQueryTemplate[] =
    L"/dot?ptype=velawp&pid={pid}&type={type}&action={action}&appver={ver}&mid={mid}&mid2={mid2}";
constexpr DWORD kMaxOemName = 4096;       // characters
constexpr DWORD kMaxOemData = 8192;       // bytes
constexpr DWORD kPidBytes = 260;
constexpr ULONG kAdapterBufferBytes = 648;
// With 4096-byte reads this cap allows at most 256 reads per answer.
constexpr DWORD kMaxAnswerBytes = 1 << 20;  // an event's answer is "ok"; more is not read

// Replaces every occurrence of `from`, scanning on after each inserted value so a value that
// contains its own placeholder cannot loop.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return;
    // Each search resumes after the inserted text: replacing "{p}" by "x{p}" in "a{p}" gives
    // "ax{p}" and stops; "a{p}b{p}" with "1" gives "a1b1".
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Empty when the value is missing, is not REG_SZ or is longer than kPidBytes, since such a query
// fails.
std::wstring ReadPid() {
    // One zeroed character more than the kPidBytes offered to the query keeps the text terminated
    // even when the stored value lacks its NUL.
    wchar_t buf[kPidBytes / sizeof(wchar_t) + 1] = {};
    DWORD type = 0, size = kPidBytes;
    if (::SHGetValueW(HKEY_CURRENT_USER, product_keys::kMakerUserKey, L"pid", &type, buf, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::wstring();
    return buf;
}

}  // namespace

// When the App Paths key for productName + ".exe" cannot be opened, oem_ stays false and values_
// stays empty.
OemConfig::OemConfig(const wchar_t* productName) {
    std::wstring subKey = std::wstring(product_keys::kAppPathsRoot) + productName + L".exe";
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | platform::kProductView, &key) !=
        ERROR_SUCCESS)
        return;
    wchar_t flag[16] = {};
    // The size offered leaves the last character of flag zero, so lstrcmpiW always sees a
    // terminated string; a longer flag fails the query and counts as not OEM.
    DWORD type = 0, size = sizeof(flag) - sizeof(wchar_t);
    oem_ = ::RegQueryValueExW(key, L"oem_f", nullptr, &type, reinterpret_cast<BYTE*>(flag), &size) ==
               ERROR_SUCCESS &&
           (type == REG_SZ || type == REG_EXPAND_SZ) && ::lstrcmpiW(flag, L"1") == 0;
    if (oem_) {
        std::vector<wchar_t> name(kMaxOemName + 1);
        std::vector<BYTE> data(kMaxOemData + sizeof(wchar_t));
        for (DWORD index = 0;; ++index) {
            // Both counts are reset on each pass because RegEnumValueW overwrites them with the
            // lengths it actually used.
            DWORD nameChars = kMaxOemName + 1, dataBytes = kMaxOemData;
            // The buffer has sizeof(wchar_t) zero bytes past the kMaxOemData offered, so a value
            // stored without its NUL still reads as terminated text.
            std::fill(data.begin(), data.end(), 0);
            LONG rc = ::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type, data.data(),
                                      &dataBytes);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            // Too long a name or value is skipped like one that does not decrypt.
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
            std::wstring plainName = DecryptTextW(std::wstring(name.data(), nameChars), kKey);
            std::wstring plainValue = DecryptTextW(reinterpret_cast<const wchar_t*>(data.data()), kKey);
            // Pairs whose name or value decrypts to empty are dropped; a later duplicate name
            // overwrites the earlier value.
            if (!plainName.empty() && !plainValue.empty()) values_[plainName] = plainValue;
        }
    }
    ::RegCloseKey(key);
}

std::wstring OemConfig::Get(const std::wstring& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::wstring() : it->second;
}

std::wstring OemConfig::ApplyToUrl(const std::wstring& url) const {
    if (!oem_) return url;
    std::wstring value = Get(L"statis");
    if (value.empty()) return url;
    size_t scheme = url.find(L"://");
    size_t start = scheme == std::wstring::npos ? 0 : scheme + 3;
    size_t end = url.find(L'/', start);
    std::wstring host = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    size_t colon = host.find(L':');
    // A colon at position 0 is left, so ":81" stays the host text.
    if (colon != std::wstring::npos && colon != 0) host.resize(colon);
    if (host.empty()) return url;
    std::wstring out = url;
    ReplaceAll(out, host, value);
    return out;
}

// Holds copies of the strings so the caller's buffers may go away once Download returns; lstrcpynW
// cuts longer ones to the array sizes.
struct CStatistic::Job {
    wchar_t url[kMaxUrl + 1];
    wchar_t savePath[kMaxSavePath + 1];
    Callback callback;
    void* context;
    CStatistic* owner;  // not owned: the reporter outlives its jobs
};

// Construction already reads the registry for the "duvudo" OEM overrides.
CStatistic::CStatistic() : host_(kStatisticsHost), oem_(L"duvudo") {}

void CStatistic::SetType(const wchar_t* type) { type_ = type ? type : L""; }

void CStatistic::SetAppVersionFile(const wchar_t* path) {
    wchar_t version[64] = {};
    // ver_ keeps its earlier value when the path is null or has no version resource.
    if (path && GetFileVersion(path, version, 64)) ver_ = version;
}

void CStatistic::SetEndpointHost(const wchar_t* host) { host_ = host ? host : L""; }

// Each member is looked up only while empty, so a value found once is kept for later reports and a
// failed lookup is retried next time; ver_ comes from duvudo.exe unless SetAppVersionFile set it.
void CStatistic::FillMembers() {
    wchar_t buf[260];
    if (mid_.empty()) {
        GetMid(buf, 260);
        mid_ = buf;
    }
    if (mid2_.empty() && GetMid2(buf, 260)) mid2_ = buf;
    if (ver_.empty() && GetFileVersion((ProgramFolder() + L"\\duvudo.exe").c_str(), buf, 260)) ver_ = buf;
    if (pid_.empty()) pid_ = ReadPid();
    if (modver_.empty() && GetFileVersion(ProgramPath().c_str(), buf, 260)) modver_ = buf;
}

std::wstring CStatistic::BuildUrl(const wchar_t* action, const wchar_t* extra) {
    FillMembers();
    std::wstring url = L"http://" + host_ + kQueryTemplate;
    const std::pair<const wchar_t*, const std::wstring*> fields[] = {
        {L"{type}", &type_}, {L"{action}", nullptr}, {L"{ver}", &ver_},  {L"{modver}", &modver_},
        {L"{mid}", &mid_},   {L"{mid2}", &mid2_},    {L"{pid}", &pid_},
    };
    const std::wstring actionText = action ? action : L"";
    for (const auto& field : fields) {
        if (url.find(field.first, 1) == std::wstring::npos) continue;
        // Substitution follows array order over the whole URL, so a type_ text of "{ver}" is
        // turned into the version by the next entry; the null entry takes the action text.
        ReplaceAll(url, field.first, field.second ? *field.second : actionText);
    }
    // extra is added after substitution, so placeholders inside it stay as written.
    if (extra) url += extra;
    return url;
}

int CStatistic::Report(const wchar_t* action, const wchar_t* extra, bool sync, Callback callback,
                       void* context) {
    // These checks come before BuildUrl, so a turned-away event never runs FillMembers or writes
    // the identifier cache.
    if (type_.empty() || !action || !*action || dryRun_) return 0;
    std::wstring url = BuildUrl(action, extra);
    return SendUrl(url.c_str(), sync, callback, context);
}

int CStatistic::SendUrl(const wchar_t* url, bool sync, Callback callback, void* context) {
    std::wstring target = oem_.ApplyToUrl(url ? url : L"");
    return Download(target.c_str(), nullptr, !sync, callback, context);
}

int CStatistic::Download(const wchar_t* url, const wchar_t* savePath, bool async, Callback callback,
                         void* context) {
    // The synchronous path runs on the caller's thread and skips the IsOnline check JobThread
    // makes; a null or empty url fails without a request.
    if (!async) {
        bool ok = url && *url && PerformRequest(url, savePath);
        if (callback) callback(context, ok);
        return ok ? 1 : 0;
    }
    // On a started thread the job belongs to JobThread; on every failure it is deleted here, and
    // the callback hears false exactly once.
    auto job = new (std::nothrow) Job{};
    if (!job) {
        if (callback) callback(context, false);
        return 0;
    }
    lstrcpynW(job->url, url ? url : L"", kMaxUrl + 1);
    lstrcpynW(job->savePath, savePath ? savePath : L"", kMaxSavePath + 1);
    job->callback = callback;
    job->context = context;
    job->owner = this;
    ::InterlockedIncrement(&pendingJobs_);
    // Its handle closes when `thread` goes: the request runs on, detached.
    CSimpleThread thread;
    if (!thread.Start(&CStatistic::JobThread, job)) {
        ::InterlockedDecrement(&pendingJobs_);
        delete job;
        if (callback) callback(context, false);
        return 0;
    }
    // 1 only means the thread started; the request's outcome reaches the callback alone.
    return 1;
}

DWORD WINAPI CStatistic::JobThread(void* param) noexcept {
    std::unique_ptr<Job> job(static_cast<Job*>(param));
    bool ok = false;
    // An offline machine sends nothing, and the callback still hears false.
    if (job->url[0] && job->owner->IsOnline())
        ok = PerformRequest(job->url, job->savePath[0] ? job->savePath : nullptr);
    // The callback runs before the counter falls, so WaitForPendingReports also waits for
    // callbacks.
    if (job->callback) job->callback(job->context, ok);
    ::InterlockedDecrement(&pendingJobs_);
    return 0;
}

// Polls every 20 ms; unsigned tick subtraction stays right across GetTickCount's wraparound, and a
// zero bound returns false at once while any job is pending.
bool CStatistic::WaitForPendingReports(DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    // Comparing 0 against 0 reads the counter atomically without changing it.
    while (::InterlockedCompareExchange(&pendingJobs_, 0, 0) > 0) {
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(20);
    }
    return true;
}

bool CStatistic::PerformRequest(const wchar_t* url, const wchar_t* savePath) {
    // S_FALSE ("already initialized") is a success and needs the matching CoUninitialize.
    HRESULT co = ::CoInitialize(nullptr);
    HRESULT hr = E_FAIL;
    if (savePath) {
        // With a save path the answer goes to that file.
        hr = ::URLDownloadToFileW(nullptr, url, savePath, 0, nullptr);
    } else {
        // Read into memory and dropped: the same request as a download to the browser cache,
        // which Wine does not implement, and no file in %TEMP%, where the user can plant a link
        // under the name this elevated process would write.
        platform::ComPtr<IStream> stream;
        hr = ::URLOpenBlockingStreamW(nullptr, url, stream.put(), 0, nullptr);
        if (SUCCEEDED(hr) && stream) {
            char buffer[4096];
            ULONG read = 0;
            for (DWORD total = 0; total < kMaxAnswerBytes; total += read) {
                read = 0;
                if (stream->Read(buffer, sizeof(buffer), &read) != S_OK || read == 0) break;
            }
        }
    }
    // The answer must not be served from the cache next time, nor stay there.
    ::DeleteUrlCacheEntryW(url);
    if (SUCCEEDED(co)) ::CoUninitialize();
    // Only the request's HRESULT decides; how much of the answer was read does not.
    return SUCCEEDED(hr);
}

int CStatistic::GetFileVersion(const wchar_t* path, wchar_t* buffer, int capacity) {
    if (!path || !buffer || capacity <= 0) return 0;
    buffer[0] = 0;
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    // Sizes of 0 (no version resource) or above 16383 bytes are refused.
    if (size < 1 || size > 16383) return 0;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path, 0, size, block.data())) return 0;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return 0;
    // At most capacity - 1 characters are written and the last slot is forced to zero, so a small
    // buffer gets a cut, terminated text.
    _snwprintf(buffer, capacity - 1, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS),
               LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    buffer[capacity - 1] = 0;
    return 1;
}

int CStatistic::IsOnline() {
    DWORD flags = 0;
    // Any of the three lowest state flags counts as online; otherwise any adapter with a gateway
    // does.
    if (::InternetGetConnectedState(&flags, 0) && (flags & 0x07)) return 1;
    return HasGateway();
}

int CStatistic::HasGateway() {
    // The first call uses a small buffer; on overflow the reported size is allocated and the call
    // is tried once more.
    ULONG size = kAdapterBufferBytes;
    std::vector<BYTE> buffer(size);
    DWORD rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (rc != ERROR_SUCCESS) return 0;
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
        if (a->GatewayList.IpAddress.String[0]) return 1;
    return 0;
}

void CStatistic::GetMid(wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return;
    buffer[0] = 0;
    ::GetMid(buffer, capacity, dryRun_ ? MidCache::Leave : MidCache::Write);
}

int CStatistic::GetMid2(wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = 0;
    // Any return of 0 or more from ::GetMid2 counts as success; negative fails.
    return ::GetMid2(buffer, static_cast<unsigned>(capacity), dryRun_ ? MidCache::Leave : MidCache::Write) >= 0 ? 1 : 0;
}
