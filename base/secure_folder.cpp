#include "base/secure_folder.h"
#include <windows.h>
#include <sddl.h>
#include "base/log.h"

const wchar_t kAdminOnlyFolderSddl[] = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

PSECURITY_DESCRIPTOR NewAdminOnlyFolderDescriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr))
        return nullptr;
    return descriptor;
}

bool CreateAdminOnlyFolder(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
    if (!descriptor) {
        DWORD error = ::GetLastError();
        Log(L"create folder %s failed: no descriptor, error=%lu", path.c_str(), error);
        ::SetLastError(error);
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // Given at creation: there is no moment in which the folder carries %TEMP%'s entries.
    BOOL created = ::CreateDirectoryW(path.c_str(), &attributes);
    DWORD error = created ? ERROR_SUCCESS : ::GetLastError();
    ::LocalFree(descriptor);
    if (created)
        Log(L"create folder %s with %s", path.c_str(), kAdminOnlyFolderSddl);
    else
        Log(L"create folder %s failed, error=%lu", path.c_str(), error);
    ::SetLastError(error);
    return created != FALSE;
}
