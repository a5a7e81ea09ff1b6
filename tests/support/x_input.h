// Real X input and what the screen shows, from inside Wine: Wine starts Unix programs itself, so
// a test runs xdotool and ImageMagick on the display the program under test draws on. The
// coordinates are screen pixels; without a window manager they are the X root's.
#pragma once
#include <windows.h>
#include <string>

namespace testing_support {

// Runs `command` with /bin/sh on the Linux side and waits for it (a Unix child's handle cannot
// be waited on, so a marker file tells its end); its exit status, -1 when it did not end in time.
// `output` receives what it printed.
int RunOnHost(const std::string& command, std::string* output = nullptr, DWORD timeoutMs = 30000);

// A click of the left button at (x, y): pointer moved there first, as a person's hand would.
bool ClickAt(int x, int y);
bool ClickAt(POINT p);
// Keys as xdotool names them: "Return", "Escape", "alt+F4".
bool PressKeys(const char* keys);
// A press at `from`, a move to `to` and the release there.
bool DragFromTo(POINT from, POINT to);

// The mean over the rectangle of the screen after ImageMagick's `operators` (e.g. "-colorspace
// Gray", or "-colorspace Gray -threshold 50%" for the share of light pixels); -1 on failure.
double MeasureScreen(const RECT& r, const char* operators);
// Saves the rectangle of the screen as a PNG (Unix path).
bool SaveScreen(const RECT& r, const std::string& unixPath);

// The centre of a rectangle given in a window's client coordinates, on the screen.
POINT ScreenCentre(HWND window, int x, int y, int cx, int cy);

}  // namespace testing_support
