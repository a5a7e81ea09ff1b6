// The entries the product places directly in its install directory, keyed by upper-cased name.
#pragma once
#include <windows.h>
#include <map>
#include <string>

struct RootDirItem {
    wchar_t name[260];  // as written in the list
    int isDir;          // 1 for a folder entry, 0 for a file entry
    int optional;
};

struct IUninstallRootDirList {
    virtual bool LoadFromResource(HMODULE module, const wchar_t* resourceName, const wchar_t* resourceType) = 0;
    virtual bool LoadFromFile(const wchar_t* path) = 0;
    virtual int GetCount() = 0;
    virtual bool GetAt(int index, RootDirItem* out) = 0;
    virtual bool Remove(const wchar_t* name) = 0;
    virtual bool Contains(const wchar_t* name) = 0;

protected:
    ~IUninstallRootDirList() = default;
};

// The platform's locale-aware upper-casing that the list keys use; callers that log a name the
// way the list sees it use the same rule.
std::wstring UpperCaseName(const wchar_t* name);

class CUninstallRootDirList : public IUninstallRootDirList {
public:
    bool LoadFromResource(HMODULE module, const wchar_t* resourceName, const wchar_t* resourceType) override;
    bool LoadFromFile(const wchar_t* path) override;
    // The list from its bytes in memory, as the configuration archive unpacks it.
    bool LoadFromBytes(const std::string& bytes);
    int GetCount() override { return static_cast<int>(entries_.size()); }
    bool GetAt(int index, RootDirItem* out) override;
    bool Remove(const wchar_t* name) override;
    bool Contains(const wchar_t* name) override;
    virtual ~CUninstallRootDirList() = default;

private:
    struct Entry {
        std::wstring name;
        int isDir = 0;
        int optional = 0;
    };
    // std::wstring compares by plain UTF-16 code units, the order GetAt walks in.
    std::map<std::wstring, Entry> entries_;
    friend class RootDirListReader;
};
