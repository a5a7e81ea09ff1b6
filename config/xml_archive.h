// Read-only access to an XML document through the platform's DOM, by slash-separated element
// paths. Copies share the DOM objects; a failed lookup yields an empty list or item.
#pragma once
#include <windows.h>
#include <msxml.h>
#include <string>

class CXMLArchiveItemList;

class CXMLArchiveItem {
public:
    CXMLArchiveItem() = default;
    CXMLArchiveItem(IXMLDOMDocument* document, IXMLDOMElement* element);  // both AddRef'ed
    CXMLArchiveItem(const CXMLArchiveItem& other);
    CXMLArchiveItem& operator=(const CXMLArchiveItem& other);
    virtual ~CXMLArchiveItem();

    bool IsValid() const { return document_ && element_; }
    // Every descendant named tag, grandchildren included.
    CXMLArchiveItemList GetChildList(const wchar_t* tag) const;
    // True when the DOM read succeeded; a missing attribute succeeds with VT_NULL.
    bool GetAttributeValue(const wchar_t* name, VARIANT* value) const;
    // False (and the default, or empty text) unless the attribute is present.
    bool GetAttributeText(const wchar_t* name, std::wstring& out, const wchar_t* def = nullptr) const;
    // Decimal, or hexadecimal with a 0x prefix; false and the default when the attribute is absent.
    bool GetAttributeInt(const wchar_t* name, int& out, int def) const;

private:
    HRESULT CreateDocument();
    void Release();
    IXMLDOMDocument* document_ = nullptr;  // owned reference
    IXMLDOMElement* element_ = nullptr;    // owned reference
};

class CXMLArchiveItemList {
public:
    CXMLArchiveItemList() = default;
    explicit CXMLArchiveItemList(IXMLDOMNodeList* nodes);  // takes over the reference
    CXMLArchiveItemList(const CXMLArchiveItemList& other);
    CXMLArchiveItemList& operator=(const CXMLArchiveItemList& other);
    virtual ~CXMLArchiveItemList();

    int GetCount() const { return count_; }
    CXMLArchiveItem GetItem(int index) const;
    CXMLArchiveItemList GetSubList(int index, const wchar_t* tag) const;

private:
    void Release();
    int count_ = 0;
    IXMLDOMNodeList* nodes_ = nullptr;  // owned reference
};

class CXMLArchive {
public:
    CXMLArchive() = default;
    CXMLArchive(const CXMLArchive& other);
    CXMLArchive& operator=(const CXMLArchive& other);
    virtual ~CXMLArchive();

    HRESULT Open(const wchar_t* path);
    // The document from its bytes in memory (UTF-16 with a byte order mark, else UTF-8).
    HRESULT OpenBytes(const std::string& bytes);
    bool IsOpen() const { return document_ != nullptr; }
    CXMLArchiveItemList GetItemList(const wchar_t* elementPath) const;
    CXMLArchiveItem GetItem(const wchar_t* elementPath) const;

private:
    HRESULT CreateDocument();
    void Release();
    IXMLDOMDocument* document_ = nullptr;  // owned reference
    std::wstring path_;
};

// The integer rule of GetAttributeInt applied to a text (exposed for the attribute readers).
int ParseAttributeInt(const wchar_t* text);
