// Small text helpers every layer shares.
#pragma once
#include <string>

namespace text {

// Without the white space (iswspace) at either end.
std::wstring Trim(const std::wstring& s);
// In upper case as the system folds names (CharUpperBuff): switches, file and process names are
// compared this way.
std::wstring Upper(std::wstring s);

}  // namespace text
