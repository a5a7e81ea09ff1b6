// The statistics reporter: events of the uninstall sent to the maker's endpoint as HTTP GET.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include "base/singleton.h"

// OEM overrides from the product's App Paths entry: encrypted name/value pairs that apply only
// when "oem_f" is "1".
class OemConfig {
public:
    static constexpr wchar_t kKey[] = L"3D5E1A7C-94B2-4F60-8C1D-2E7A9B04C6F3";

    explicit OemConfig(const wchar_t* productName);

    bool isOem() const { return oem_; }
    // The decrypted value for a decrypted name; empty when absent.
    std::wstring Get(const std::wstring& name) const;
    // Replaces every occurrence of the URL's host (without its port) by the "statis" override.
    std::wstring ApplyToUrl(const std::wstring& url) const;

private:
    bool oem_ = false;
    std::map<std::wstring, std::wstring> values_;
};

class CStatistic : public CSingletonT<CStatistic> {
public:
    // Told whether the HTTP request succeeded. `context` is the caller's, passed through.
    using Callback = void (*)(void* context, bool ok);

    CStatistic();
    virtual ~CStatistic() = default;
    CStatistic(const CStatistic&) = delete;
    CStatistic& operator=(const CStatistic&) = delete;

    // Virtual slots, in order.
    virtual int SendUrl(const wchar_t* url, bool sync, Callback callback, void* context);
    virtual int GetFileVersion(const wchar_t* path, wchar_t* buffer, int capacity);
    virtual int IsOnline();
    virtual int HasGateway();
    virtual int Download(const wchar_t* url, const wchar_t* savePath, bool async, Callback callback,
                         void* context);
    virtual void GetMid(wchar_t* buffer, int capacity);
    virtual int GetMid2(wchar_t* buffer, int capacity);

    // action: the event name; extra: a query fragment appended as it stands ("&ex1=...").
    // 0 when nothing was sent (no type or no action), else the result of SendUrl.
    int Report(const wchar_t* action, const wchar_t* extra, bool sync, Callback callback = nullptr,
               void* context = nullptr);

    // A dry run's reporter sends nothing and leaves the machine identifiers' cache as it is.
    void SetDryRun(bool dryRun) { dryRun_ = dryRun; }

    void SetType(const wchar_t* type);
    void SetAppVersionFile(const wchar_t* path);
    // The names start-up uses for the two setters above.
    void SetProductId(const wchar_t* productId) { SetType(productId); }
    void SetMainExePath(const wchar_t* path) { SetAppVersionFile(path); }

    // The endpoint host (with an optional ":port") the URL template is built on; the build's
    // statistics host unless a test points it elsewhere.
    void SetEndpointHost(const wchar_t* host);
    std::wstring BuildUrl(const wchar_t* action, const wchar_t* extra);

    // Events are sent from short detached threads; a process that ends right after reporting
    // would cut them off. Waits until none is in flight or the bound has passed.
    static bool WaitForPendingReports(DWORD timeoutMs);

    static constexpr int kMaxUrl = 2047;
    static constexpr int kMaxSavePath = 519;

private:
    struct Job;
    static DWORD WINAPI JobThread(void* job) noexcept;
    // One request; true when the HRESULT is not negative.
    static bool PerformRequest(const wchar_t* url, const wchar_t* savePath);
    void FillMembers();

    static inline volatile LONG pendingJobs_ = 0;
    std::wstring host_;
    std::wstring ver_, mid_, type_, pid_, modver_, mid2_;
    OemConfig oem_;
    bool dryRun_ = false;
};
