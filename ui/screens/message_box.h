// Start-up's message box: a text and a button set (0: OK; 4: Yes and No).
#pragma once

void SetSilentMode(int silent);
// The button pressed (IDOK, IDYES = 6, IDNO), IDCLOSE when closed otherwise, -1 in silent mode.
int ShowMessageBox(const wchar_t* text, unsigned int buttonSet);
