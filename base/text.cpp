/*
 * Trims white space from both ends of wide strings and upper-cases them through CharUpperBuffW,
 * which runs only on a non-empty string.
 */
#include "base/text.h"
#include <windows.h>
#include <cwctype>

namespace text {

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b])) ++b;
    while (e > b && std::iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::wstring Upper(std::wstring s) {
    if (!s.empty()) ::CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

}  // namespace text
