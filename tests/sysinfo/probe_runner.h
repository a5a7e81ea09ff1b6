// Runs sysinfo_probe.exe in a fresh process and reads back its "name=value" lines.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include "tests/support/test_support.h"

// Runs the probe from the test executable's folder in a temporary directory, with the quoted
// report path followed by extraArgs, and waits up to 30000 ms. A nonzero exit code gives an empty
// map. Each value is the text after the first '='; lines without '=' are skipped, and a repeated
// name keeps its last value.
inline std::map<std::string, std::string> RunSysinfoProbe(const std::wstring& extraArgs = L"") {
    using namespace testing_support;
    TempDir dir;
    std::wstring report = dir / L"probe.txt";
    std::map<std::string, std::string> values;
    DWORD code = RunAndWait(ExeFolder() + L"\\sysinfo_probe.exe", L"\"" + report + L"\" " + extraArgs, dir.path(), {},
                            30000);
    if (code != 0) return values;
    std::istringstream lines(ReadFileBytes(report));
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}
