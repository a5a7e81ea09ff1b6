#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "platform/desktop_shell.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// The whole road through the desktop's shell (its window list, its browser, its folder view's
// Shell.Application): the shell, not this process, starts what the address names. A batch file
// leaves a mark that does not depend on this process's environment.
TEST(DesktopShell, TheDesktopShellOpensTheAddress) {
    TempDir dir;
    std::wstring batch = dir / L"mark.bat";
    std::wstring mark = dir / L"mark.txt";
    ASSERT_TRUE(WriteFileBytes(batch, "@echo opened> \"%~dp0mark.txt\"\r\n"));
    // The desktop's shell runs once a window exists in the session.
    HWND window = CreatePlainWindow(L"VelaDesktopShellTest");
    // It comes up on its own time after the first window of the session.
    EXPECT_TRUE(WaitFor([&] { return platform::OpenThroughDesktopShell(batch.c_str()); }, 20000));
    EXPECT_TRUE(WaitFor([&] { return FileExists(mark); }, 20000));
    if (window) ::DestroyWindow(window);
    EXPECT_FALSE(platform::OpenThroughDesktopShell(L""));
    EXPECT_FALSE(platform::OpenThroughDesktopShell(nullptr));
}

}  // namespace
