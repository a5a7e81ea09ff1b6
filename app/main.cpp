/*
 * Hands the whole start-up to RunStartup and exits with its code.
 */
#include <windows.h>
#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    return RunStartup(instance, commandLine);
}
