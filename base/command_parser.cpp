#include "base/command_parser.h"
#include <windows.h>
#include <shellapi.h>
#include <cwctype>

namespace {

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

}  // namespace

bool CCommandParser::Parse(const wchar_t* commandLine) {
    switches_.clear();
    commandLine_ = commandLine ? commandLine : L"";
    parsed_ = 1;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(commandLine_.c_str(), &argc);
    if (!argv) return false;
    for (int i = 0; i < argc; ++i) {
        std::wstring token = argv[i];
        std::wstring name, value;
        size_t eq = token.find(L'=');
        if (eq != std::wstring::npos) {
            name = Trim(token.substr(0, eq));
            value = Trim(token.substr(eq + 1));
            if (!value.empty() && value.front() == L'"') value.erase(0, 1);
            if (!value.empty() && value.back() == L'"') value.pop_back();
        } else {
            name = Trim(token);
        }
        switches_[Upper(name)] = value;
    }
    ::LocalFree(argv);
    return true;
}

bool CCommandParser::HasSwitch(const wchar_t* name) const {
    return switches_.count(Upper(name ? name : L"")) != 0;
}

bool CCommandParser::GetValue(const wchar_t* name, std::wstring& value) const {
    auto it = switches_.find(Upper(name ? name : L""));
    if (it == switches_.end()) return false;
    value = it->second;
    return true;
}

bool CCommandParser::IsSilent() const {
    return HasSwitch(L"/Z") || HasSwitch(L"/S");
}
