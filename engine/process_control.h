// Ending the product's processes.
#pragma once

// Ends every running process whose image is this very file; returns how many were ended.
int KillProcessByPath(const wchar_t* path);
