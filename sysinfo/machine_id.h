// The two machine identifiers: MID (32 hex digits) and MID2 (44 characters).
#pragma once
#include <windows.h>
#include <string>

// Whether an identifier computed now may be stored in its registry cache. A dry run leaves the
// machine as it found it, this cache included: it passes Leave.
enum class MidCache { Write, Leave };

// Writes the machine identifier MID into `buffer` (at most capacity - 2 characters) and
// returns 1; 0 when the buffer is null or the capacity is not positive. Callers pass 260.
int GetMid(wchar_t* buffer, int capacity, MidCache cache);

// Writes MID2 into `buffer`; E_INVALIDARG when it is null or shorter than 50 characters.
HRESULT GetMid2(wchar_t* buffer, unsigned capacity, MidCache cache);

// The MID computation on a narrow buffer: nothing when `out` is null or `length` below 32.
// A valid registry cache answers at once; otherwise the hardware texts are digested and cached.
void ComputeMid(char* out, int length, MidCache cache);
// The part of ComputeMid after the hardware was read: digests `source` (or "Mid2Failed" when it
// is empty, then without caching) into `out` and writes the cache.
void MidFromSource(const std::string& source, char* out, int length, MidCache cache);
