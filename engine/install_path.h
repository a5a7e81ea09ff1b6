// Joining names that come from outside (the product's registry lists, the setup project) to the
// install directory, without ever reaching outside it.
#pragma once
#include <string>

// Sets `out` to the full path of `name` inside `installDir` and returns true. A name that is
// empty, absolute, holds a drive or a stream, climbs out with "..", or gives a path of
// MAX_PATH characters or more is refused: logged, false, `out` left alone.
bool JoinInsideInstallDir(const std::wstring& installDir, const std::wstring& name,
                          std::wstring* out);
