// The machine identifiers.
#pragma once

// Writes the machine identifier MID into `buffer` (at most capacity - 2 characters) and
// returns 1; 0 when the buffer is null or the capacity is 0. Callers pass 260.
int GetMid(wchar_t* buffer, int capacity);

// Writes the machine identifier MID2 (44 characters) into `buffer`, truncated to capacity - 1
// characters. E_INVALIDARG when the buffer is null or the capacity is below 50.
long GetMid2(wchar_t* buffer, unsigned capacity);
