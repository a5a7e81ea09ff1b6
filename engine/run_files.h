// The run's files in %TEMP%: the result file and, in a dry run, the plan, each streamed from
// the run record (docs/result-file.md describes the format), and the bootstrap's read-back of the
// result file to learn whether its ready run had its last word.
#pragma once
#include <windows.h>
#include <string>

// Writes `bytes` to `path` so that a reader sees the old file or the whole new one, never a
// part: a new file of a random name beside it, flushed, then renamed by its handle over the name
// (platform::ReplaceUserFile), so a link planted at the name is replaced, never written through.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes);

// The end of a run: the result file in %TEMP% and, in a dry run, the plan beside it. `outcome`
// as the result file names it (docs/result-file.md lists them all).
void WriteRunFiles(bool dryRun, const char* outcome, int exitCode);
// True when %TEMP%'s result file is a run's last word for `runId`: it carries that id and an
// outcome other than "started". A link planted at the name is not followed.
bool ResultFileCarries(const std::wstring& runId);
