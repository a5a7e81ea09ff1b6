/*
 * Splits a command line with the platform's argument splitting and keeps each name upper-cased in
 * a map with its value, and the names separately in their given case and order; lookups upper-case
 * the name asked for, so case never matters.
 */
#include "base/command_parser.h"
#include <windows.h>
#include <shellapi.h>
#include "base/text.h"

bool CCommandParser::Parse(const wchar_t* commandLine) {
    switches_.clear();
    given_.clear();
    commandLine_ = commandLine ? commandLine : L"";
    parsed_ = 1;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(commandLine_.c_str(), &argc);
    if (!argv) return false;
    for (int i = 0; i < argc; ++i) {
        std::wstring token = argv[i];
        std::wstring name, value;
        size_t eq = token.find(L'=');
        // Only the first '=' splits: "/CHK=a=b" gives the name "/CHK" and the value "a=b"; a token
        // without one gets an empty value.
        if (eq != std::wstring::npos) {
            name = text::Trim(token.substr(0, eq));
            value = text::Trim(token.substr(eq + 1));
            if (!value.empty() && value.front() == L'"') value.erase(0, 1);
            if (!value.empty() && value.back() == L'"') value.pop_back();
        } else {
            name = text::Trim(token);
        }
        // A name given twice keeps its last value here, while given_ lists it each time.
        switches_[text::Upper(name)] = value;
        if (!name.empty() && !text::Trim(commandLine_).empty()) given_.push_back(name);
    }
    ::LocalFree(argv);
    return true;
}

bool CCommandParser::HasSwitch(const wchar_t* name) const {
    return switches_.count(text::Upper(name ? name : L"")) != 0;
}

bool CCommandParser::GetValue(const wchar_t* name, std::wstring& value) const {
    auto it = switches_.find(text::Upper(name ? name : L""));
    if (it == switches_.end()) return false;
    value = it->second;
    return true;
}

bool CCommandParser::IsSilent() const {
    return HasSwitch(L"/Z") || HasSwitch(L"/S");
}
