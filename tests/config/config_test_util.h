// Helpers shared by the configuration tests: COM for the test's thread and UTF-16 documents.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <string>
#include "tests/support/test_support.h"

namespace config_test {

// COM on the test thread for the DOM; undone only when it was done here.
class ComScope {
public:
    ComScope() : hr_(::CoInitialize(nullptr)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }

private:
    HRESULT hr_;
};

// Writes an XML body as the product ships its documents: UTF-16LE with a byte-order mark and
// the utf-16 declaration.
inline bool WriteUtf16Xml(const std::wstring& path, const std::wstring& body) {
    std::wstring text = L"\xFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n" + body;
    return testing_support::WriteFileBytes(
        path, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

// The GUID-named ".tmp" entries directly in the temporary folder.
inline std::vector<std::wstring> TempGuidNames() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return testing_support::ListNames(folder, L"{*}.tmp");
}

}  // namespace config_test
