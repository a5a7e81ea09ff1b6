// The program's switches: a map from upper-cased name to value, filled once by start-up.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "base/singleton.h"

class CCommandParser : public CSingletonT<CCommandParser> {
public:
    CCommandParser() = default;
    virtual ~CCommandParser() = default;

    bool Parse(const wchar_t* commandLine);
    bool HasSwitch(const wchar_t* name) const;
    bool GetValue(const wchar_t* name, std::wstring& value) const;
    bool IsSilent() const;
    // True once Parse has run, even on a text that could not be split.
    bool parsed() const { return parsed_ != 0; }
    const std::map<std::wstring, std::wstring>& switches() const { return switches_; }
    // The names as given, in order and in their own case; none for a blank command line (where
    // the platform names the program itself).
    const std::vector<std::wstring>& given() const { return given_; }

private:
    std::wstring commandLine_;
    int parsed_ = 0;
    std::map<std::wstring, std::wstring> switches_;
    std::vector<std::wstring> given_;
};
