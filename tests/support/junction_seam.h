// Wine cannot create junctions. While a JunctionSeam lives, every folder named "junction" reports
// through its own handle what a junction reports: a directory that is a reparse point. Its parent's
// listing still shows a plain folder, as a listing can be made to.
#pragma once
#include <windows.h>
#include <string>
#include "platform/no_follow.h"

namespace testing_support {

inline DWORD ReadAsJunction(HANDLE handle, const std::wstring& path) {
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof(info))) return INVALID_FILE_ATTRIBUTES;
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    if (name == L"junction") return info.FileAttributes | FILE_ATTRIBUTE_REPARSE_POINT;
    return info.FileAttributes;
}

class JunctionSeam {
public:
    JunctionSeam() : previous_(platform::SetHandleAttributeReader(ReadAsJunction)) {}
    ~JunctionSeam() { platform::SetHandleAttributeReader(previous_); }
    JunctionSeam(const JunctionSeam&) = delete;
    JunctionSeam& operator=(const JunctionSeam&) = delete;

private:
    platform::HandleAttributeReader previous_;
};

}  // namespace testing_support
