// The statistics reporter: events of the uninstall sent to the maker's endpoint.
#pragma once
#include <string>
#include "app/singleton.h"
#include "app/locks.h"

class CStatistic : public CSingletonT<CStatistic> {
public:
    using Callback = void (*)(void* context, bool ok);

    CStatistic() = default;
    virtual ~CStatistic() = default;

    void SetProductId(const wchar_t* productId);
    void SetMainExePath(const wchar_t* path);
    // action: the event name; extra: a query fragment appended as it stands ("&ex1=...").
    void Report(const wchar_t* action, const wchar_t* extra, bool sync, Callback callback = nullptr,
                void* context = nullptr);

    std::wstring productId() const;
    std::wstring mainExePath() const;

private:
    mutable _BaseModule::CCriticalSection lock_;
    std::wstring productId_;
    std::wstring mainExePath_;
};
