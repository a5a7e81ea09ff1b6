/*
 * Opens each key with the WOW64 view bit added to the access mask, through UniqueHKey, which
 * closes it on leaving scope. RegGetValueView queries a value and, for REG_EXPAND_SZ, expands the
 * raw text into the caller's buffer and reports it as REG_SZ with the expanded size; RegReadText
 * builds a bounded text read on it.
 */
#include "platform/registry.h"
#include <cwchar>
#include <vector>
#include "platform/handles.h"

namespace platform {

LSTATUS RegGetValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD* type, void* data,
                        DWORD* size) {
    UniqueHKey key;
    LSTATUS rc = ::RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | view, key.put());
    if (rc != ERROR_SUCCESS) return rc;
    DWORD kind = REG_NONE;
    // Saved first because RegQueryValueExW overwrites *size with the stored size.
    DWORD capacity = size ? *size : 0;
    rc = ::RegQueryValueExW(key.get(), name, nullptr, &kind, static_cast<BYTE*>(data), size);
    if (kind == REG_EXPAND_SZ && size) {
        // The stored text may be longer or shorter than its expansion: expand from a copy.
        std::vector<wchar_t> raw;
        // The stored text is already in the caller's buffer; it is copied out before expansion
        // overwrites that buffer.
        if (rc == ERROR_SUCCESS && data) {
            raw.assign(static_cast<const wchar_t*>(data), static_cast<const wchar_t*>(data) + *size / sizeof(wchar_t));
        } else if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
            DWORD bytes = *size;
            raw.resize(bytes / sizeof(wchar_t) + 1);
            if (::RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(raw.data()), &bytes) !=
                ERROR_SUCCESS)
                raw.clear();
        }
        if (!raw.empty()) {
            raw.push_back(0);
            // The count includes the terminator: "%X%" with X set to "abc" needs 4 characters,
            // reported as 8 bytes. Zero keeps the query's own result and size.
            DWORD needed = ::ExpandEnvironmentStringsW(raw.data(), nullptr, 0);
            if (needed) {
                DWORD bytes = needed * sizeof(wchar_t);
                if (!data) {
                    rc = ERROR_SUCCESS;
                } else if (bytes > capacity) {
                    // As with RegQueryValueExW, *size then holds the bytes needed.
                    rc = ERROR_MORE_DATA;
                } else {
                    ::ExpandEnvironmentStringsW(raw.data(), static_cast<wchar_t*>(data), needed);
                    rc = ERROR_SUCCESS;
                }
                *size = bytes;
            }
        }
        kind = REG_SZ;
    }
    if (type) *type = kind;
    return rc;
}

bool RegReadText(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD maxChars,
                 std::wstring& text) {
    // Room for the text and its terminator, and a zeroed spare that ends stored bytes which
    // carry no terminator of their own.
    std::vector<wchar_t> buf(static_cast<size_t>(maxChars) + 2, 0);
    // The size leaves the spare element out, so it stays zero: maxChars 260 gives 262 characters
    // and 522 bytes.
    DWORD type = REG_NONE, size = (maxChars + 1) * sizeof(wchar_t);
    if (RegGetValueView(root, subKey, name, view, &type, buf.data(), &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ) return false;  // expandable text comes back as REG_SZ
    size_t length = wcsnlen(buf.data(), size / sizeof(wchar_t));
    // Stored "abcd" without terminator and maxChars 3 fits the 8 bytes, but its length 4 fails
    // here.
    if (length > maxChars) return false;
    text.assign(buf.data(), length);
    return true;
}

LSTATUS RegSetValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD type,
                        const void* data, DWORD size) {
    UniqueHKey key;
    LSTATUS rc = ::RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return ::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS RegDeleteValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view) {
    UniqueHKey key;
    LSTATUS rc = ::RegOpenKeyExW(root, subKey, 0, KEY_SET_VALUE | view, key.put());
    if (rc != ERROR_SUCCESS) return rc;
    return ::RegDeleteValueW(key.get(), name);
}

LSTATUS RegDeleteTreeView(HKEY root, const wchar_t* subKey, REGSAM view) {
    if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;  // never the whole root
    {
        UniqueHKey key;
        LSTATUS rc = ::RegOpenKeyExW(root, subKey, 0, KEY_READ | KEY_SET_VALUE | DELETE | view, key.put());
        if (rc != ERROR_SUCCESS) return rc;
        // With no subkey name this empties the key of values and subkeys but keeps it; the key
        // itself goes below, in the same view, after the handle is closed.
        rc = ::RegDeleteTreeW(key.get(), nullptr);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ::RegDeleteKeyExW(root, subKey, view, 0);
}

}  // namespace platform
