#include "report/statistic.h"

void CStatistic::SetProductId(const wchar_t* productId) {
    _BaseModule::CAutoLocker guard(&lock_);
    productId_ = productId ? productId : L"";
}

void CStatistic::SetMainExePath(const wchar_t* path) {
    _BaseModule::CAutoLocker guard(&lock_);
    mainExePath_ = path ? path : L"";
}

std::wstring CStatistic::productId() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return productId_;
}

std::wstring CStatistic::mainExePath() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return mainExePath_;
}

void CStatistic::Report(const wchar_t*, const wchar_t*, bool, Callback callback, void* context) {
    // The endpoint conversation is not built yet: no request leaves the machine.
    if (callback) callback(context, false);
}
