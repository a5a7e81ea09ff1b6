/*
 * Opens an address by asking the desktop's Explorer, over COM, to run it, instead of starting it
 * from this process. DesktopFolderView walks from the ShellWindows collection to the desktop
 * window, then to its top-level browser, its active shell view and that view's background dispatch
 * object. OpenThroughDesktopShell takes the view's Application object and calls ShellExecute on
 * it. COM is initialised only for the duration of the call, and every interface is released by
 * ComPtr on return.
 */
#include "platform/desktop_shell.h"
#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include "platform/handles.h"

namespace platform {

namespace {

// The desktop's folder view: ShellWindows -> the desktop's browser -> its active view.
bool DesktopFolderView(ComPtr<IShellFolderViewDual>& view) {
    ComPtr<IShellWindows> windows;
    // CLSCTX_LOCAL_SERVER asks for the ShellWindows object of a separate running process, so the
    // call fails when none serves it.
    if (FAILED(::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  windows.put_void())))
        return false;
    VARIANT location;
    ::VariantInit(&location);
    // CSIDL_DESKTOP, together with SWC_DESKTOP below, selects the desktop window rather than a
    // folder window.
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    ::VariantInit(&root);
    long hwnd = 0;
    ComPtr<IDispatch> desktop;
    // S_FALSE: no desktop window; the pointer is left empty then.
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.put()) != S_OK ||
        !desktop)
        return false;
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> shellView;
    ComPtr<IDispatch> background;
    return SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, services.put_void())) &&
           SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.put_void())) &&
           SUCCEEDED(browser->QueryActiveShellView(shellView.put())) && shellView &&
           SUCCEEDED(shellView->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.put_void())) &&
           background && SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, view.put_void()));
}

}  // namespace

bool OpenThroughDesktopShell(const wchar_t* address) {
    if (!address || !*address) return false;
    // com is declared before every ComPtr, so all interfaces are released before its destructor
    // calls CoUninitialize.
    ScopedCoInit com;
    if (!com.ok()) return false;
    ComPtr<IShellFolderViewDual> view;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    if (!DesktopFolderView(view) || FAILED(view->get_Application(application.put())) || !application ||
        FAILED(application->QueryInterface(IID_IShellDispatch2, shell.put_void())))
        return false;
    BSTR file = ::SysAllocString(address);
    if (!file) return false;
    // none stays VT_EMPTY, so no arguments, directory or verb are passed to ShellExecute.
    VARIANT none;
    ::VariantInit(&none);
    VARIANT show;
    ::VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    HRESULT hr = shell->ShellExecute(file, none, none, none, show);
    ::SysFreeString(file);
    // The result reflects only the HRESULT of the ShellExecute call.
    return SUCCEEDED(hr);
}

}  // namespace platform
