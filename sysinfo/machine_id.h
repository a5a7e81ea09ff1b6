// The machine identifiers.
#pragma once

// Writes the machine identifier MID into `buffer` (at most capacity - 2 characters) and
// returns 1; 0 when the buffer is null or the capacity is 0. Callers pass 260.
int GetMid(wchar_t* buffer, int capacity);
