/*
 * Wraps a platform DOM document for read-only lookups: CXMLArchive creates the DOM object, loads
 * it from a file or from bytes, and resolves slash-separated element paths into item lists.
 * CXMLArchiveItemList holds a node list whose length is fixed at construction, and CXMLArchiveItem
 * holds one element with its owning document for attribute reads. Every class keeps counted
 * references, so copies share the same DOM objects. Failed lookups return empty,
 * default-constructed objects, so calls chain without checks; only string allocation failures
 * throw.
 */
#include "config/xml_archive.h"
#include <cstring>
#include <ole2.h>
#include <shlwapi.h>
#include <climits>
#include <new>
#include <vector>

namespace {

// The DOM's class and interface ids, as the platform documents them.
constexpr GUID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr GUID kIidDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr GUID kIidDomElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr size_t kMaxElementPath = 2048;

// Releases and nulls the pointer, so a later call, such as the destructor after an explicit
// Release, does nothing.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A BSTR that frees itself; allocation failure propagates as std::bad_alloc.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : b_(::SysAllocString(text)) {
        if (!b_ && text) throw std::bad_alloc();
    }
    ~Bstr() { ::SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }

private:
    BSTR b_;
};

// getElementsByTagName matches descendants at any depth; the returned list's reference passes to
// CXMLArchiveItemList, which releases it. An empty tag returns an empty list without asking the
// DOM.
CXMLArchiveItemList DescendantsOf(IXMLDOMElement* element, const std::wstring& tag) {
    if (!element || tag.empty()) return CXMLArchiveItemList();
    Bstr name(tag.c_str());
    IXMLDOMNodeList* nodes = nullptr;
    if (FAILED(element->getElementsByTagName(name.get(), &nodes)) || !nodes) return CXMLArchiveItemList();
    return CXMLArchiveItemList(nodes);
}

// Both slash kinds separate and the result always has at least one part: "a/b\c" gives {a, b, c},
// "" gives one empty part, and "a//b" or a trailing slash keep empty parts.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts(1);
    for (wchar_t c : path) {
        if (c == L'/' || c == L'\\') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

}  // namespace

int ParseAttributeInt(const wchar_t* text) {
    if (!text) return 0;
    while (*text == L' ' || *text == L'\t') ++text;
    size_t len = wcslen(text);
    if (len == 0) return 0;
    // Hex needs 3 to 10 characters after the blanks: "0x1F" gives 31 and "0xFFFFFFFF" comes out as
    // -1 after the cast, while "0x123456789" goes to decimal and yields 0, stopping at the x.
    if (len >= 3 && len <= 10 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        unsigned value = 0;
        for (const wchar_t* p = text + 2; *p; ++p) {
            unsigned digit;
            if (*p >= L'0' && *p <= L'9') digit = *p - L'0';
            else if (*p >= L'a' && *p <= L'f') digit = *p - L'a' + 10;
            else if (*p >= L'A' && *p <= L'F') digit = *p - L'A' + 10;
            else break;
            value = value * 16 + digit;
        }
        return static_cast<int>(value);
    }
    bool negative = false;
    // Only one sign is taken; "-" alone or text without digits gives 0, and digits stop at the
    // first other character, so "12px" yields 12.
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    // Accumulated wide and clamped: an overlong number must not overflow.
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        // Capping at INT_MAX + 1 lets "-2147483648" reach INT_MIN after negation, while a larger
        // positive value is then cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

// ---- CXMLArchiveItem ----

CXMLArchiveItem::CXMLArchiveItem(IXMLDOMDocument* document, IXMLDOMElement* element)
    : document_(document), element_(element) {
    if (document_) document_->AddRef();
    if (element_) element_->AddRef();
}

CXMLArchiveItem::CXMLArchiveItem(const CXMLArchiveItem& other) : CXMLArchiveItem(other.document_, other.element_) {}

CXMLArchiveItem& CXMLArchiveItem::operator=(const CXMLArchiveItem& other) {
    if (this != &other) {
        // The incoming objects gain their references before the old ones are released, so
        // assigning from an item sharing the same element never lets its count reach zero in
        // between.
        if (other.document_) other.document_->AddRef();
        if (other.element_) other.element_->AddRef();
        Release();
        document_ = other.document_;
        element_ = other.element_;
    }
    return *this;
}

CXMLArchiveItem::~CXMLArchiveItem() { Release(); }

void CXMLArchiveItem::Release() {
    SafeRelease(element_);
    SafeRelease(document_);
}

CXMLArchiveItemList CXMLArchiveItem::GetChildList(const wchar_t* tag) const {
    if (!IsValid() || !tag) return CXMLArchiveItemList();
    return DescendantsOf(element_, tag);
}

bool CXMLArchiveItem::GetAttributeValue(const wchar_t* name, VARIANT* value) const {
    // The caller's VARIANT must be initialised, since any prior content is cleared before the DOM
    // writes into it.
    if (!IsValid() || !name || !*name || !value) return false;
    ::VariantClear(value);
    Bstr attr(name);
    return SUCCEEDED(element_->getAttribute(attr.get(), value));
}

bool CXMLArchiveItem::GetAttributeText(const wchar_t* name, std::wstring& out, const wchar_t* def) const {
    if (!name || !*name) return false;
    VARIANT v;
    ::VariantInit(&v);
    // A missing attribute comes back as VT_NULL, so this type check is what turns absence into
    // false and the default text.
    bool ok = GetAttributeValue(name, &v) && v.vt == VT_BSTR;
    if (ok) out.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? ::SysStringLen(v.bstrVal) : 0);
    else out = def ? def : L"";
    ::VariantClear(&v);
    return ok;
}

bool CXMLArchiveItem::GetAttributeInt(const wchar_t* name, int& out, int def) const {
    // A null or empty name returns before out is touched; every other failure leaves out at def.
    if (!name || !*name) return false;
    out = def;
    VARIANT v;
    ::VariantInit(&v);
    bool ok = GetAttributeValue(name, &v) && v.vt == VT_BSTR;
    if (ok) out = ParseAttributeInt(v.bstrVal ? v.bstrVal : L"");
    ::VariantClear(&v);
    return ok;
}

// ---- CXMLArchiveItemList ----

CXMLArchiveItemList::CXMLArchiveItemList(IXMLDOMNodeList* nodes) : nodes_(nodes) {
    long length = 0;
    // A failed length query or an empty list leaves count_ at 0; the count is read once here and
    // GetItem bounds indices by it.
    if (nodes_ && SUCCEEDED(nodes_->get_length(&length)) && length > 0) count_ = static_cast<int>(length);
}

CXMLArchiveItemList::CXMLArchiveItemList(const CXMLArchiveItemList& other)
    : count_(other.count_), nodes_(other.nodes_) {
    if (nodes_) nodes_->AddRef();
}

CXMLArchiveItemList& CXMLArchiveItemList::operator=(const CXMLArchiveItemList& other) {
    if (this != &other) {
        if (other.nodes_) other.nodes_->AddRef();
        Release();
        nodes_ = other.nodes_;
        count_ = other.count_;
    }
    return *this;
}

CXMLArchiveItemList::~CXMLArchiveItemList() { Release(); }

void CXMLArchiveItemList::Release() {
    SafeRelease(nodes_);
    count_ = 0;
}

// Out-of-range indices and nodes without the element interface give an invalid item. The item
// constructor adds its own references, so the local node, owner and element are released before
// returning.
CXMLArchiveItem CXMLArchiveItemList::GetItem(int index) const {
    if (!nodes_ || index < 0 || index >= count_) return CXMLArchiveItem();
    IXMLDOMNode* node = nullptr;
    if (FAILED(nodes_->get_item(index, &node)) || !node) return CXMLArchiveItem();
    IXMLDOMElement* element = nullptr;
    HRESULT hr = node->QueryInterface(kIidDomElement, reinterpret_cast<void**>(&element));
    node->Release();
    if (FAILED(hr) || !element) return CXMLArchiveItem();
    IXMLDOMDocument* owner = nullptr;
    // The result is unchecked: if no owner comes back, owner stays null and the item reports
    // IsValid false.
    element->get_ownerDocument(&owner);
    CXMLArchiveItem item(owner, element);
    SafeRelease(owner);
    element->Release();
    return item;
}

CXMLArchiveItemList CXMLArchiveItemList::GetSubList(int index, const wchar_t* tag) const {
    return GetItem(index).GetChildList(tag);
}

// ---- CXMLArchive ----

CXMLArchive::CXMLArchive(const CXMLArchive& other) : document_(other.document_), path_(other.path_) {
    if (document_) document_->AddRef();
}

CXMLArchive& CXMLArchive::operator=(const CXMLArchive& other) {
    if (this != &other) {
        if (other.document_) other.document_->AddRef();
        Release();
        document_ = other.document_;
        path_ = other.path_;
    }
    return *this;
}

CXMLArchive::~CXMLArchive() { Release(); }

void CXMLArchive::Release() { SafeRelease(document_); }

HRESULT CXMLArchive::CreateDocument() {
    Release();
    path_.clear();
    IUnknown* unknown = nullptr;
    // The object is created as IUnknown and put in the running state with OleRun before the
    // document interface is requested.
    HRESULT hr = ::CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_ALL, IID_IUnknown,
                                    reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    hr = ::OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kIidDomDocument, reinterpret_cast<void**>(&document_));
    unknown->Release();
    if (FAILED(hr)) {
        document_ = nullptr;
        return hr;
    }
    // Synchronous loading makes load and loadXML return only after parsing, so the loaded flag is
    // final when checked.
    document_->put_preserveWhiteSpace(VARIANT_TRUE);
    document_->put_async(VARIANT_FALSE);

    return S_OK;
}

HRESULT CXMLArchive::Open(const wchar_t* path) {
    HRESULT hr = CreateDocument();
    path_ = path ? path : L"";
    if (FAILED(hr)) return hr;
    // A missing or null path keeps E_FAIL; on any failure the document is released, so IsOpen
    // turns false while path_ keeps the path.
    hr = E_FAIL;
    if (path && ::PathFileExistsW(path)) {
        VARIANT source;
        ::VariantInit(&source);
        source.vt = VT_BSTR;
        source.bstrVal = ::SysAllocString(path);
        if (!source.bstrVal) throw std::bad_alloc();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (SUCCEEDED(document_->load(source, &loaded)) && loaded == VARIANT_TRUE) hr = S_OK;
        ::VariantClear(&source);
    }
    if (FAILED(hr)) Release();
    return hr;
}

HRESULT CXMLArchive::OpenBytes(const std::string& bytes) {
    HRESULT hr = CreateDocument();
    if (FAILED(hr)) return hr;
    // The files are UTF-16 with a byte order mark; anything else is read as UTF-8.
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // After the two mark bytes the rest is copied as 16-bit little-endian units, dropping an
        // odd last byte: 7 bytes give (7 - 2) / 2 = 2 characters. A big-endian mark goes the UTF-8
        // way.
        text.resize((bytes.size() - 2) / 2);
        if (!text.empty()) std::memcpy(&text[0], bytes.data() + 2, text.size() * sizeof(wchar_t));
    } else {
        // A UTF-8 mark is skipped; the first call only sizes the output, and a size of 0 leaves
        // the text empty, so loadXML fails and E_FAIL results.
        size_t skip = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip),
                                      nullptr, 0);
        text.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0)
            ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, static_cast<int>(bytes.size() - skip), &text[0], n);
    }
    hr = E_FAIL;
    BSTR source = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!source) throw std::bad_alloc();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (SUCCEEDED(document_->loadXML(source, &loaded)) && loaded == VARIANT_TRUE) hr = S_OK;
    ::SysFreeString(source);
    if (FAILED(hr)) Release();
    return hr;
}

// "Config/Items/Item" finds the first Config anywhere, then the first Items under it, then every
// Item under that. With a single part the second tag is empty, so the result is an empty list.
CXMLArchiveItemList CXMLArchive::GetItemList(const wchar_t* elementPath) const {
    if (!document_ || !elementPath || !*elementPath || wcslen(elementPath) > kMaxElementPath)
        return CXMLArchiveItemList();
    std::vector<std::wstring> parts = SplitPath(elementPath);

    // At every level but the last only the first match counts, and each level searches all
    // descendants: the project files rely on that lenient lookup.
    Bstr rootName(parts[0].c_str());
    IXMLDOMNodeList* roots = nullptr;
    if (FAILED(document_->getElementsByTagName(rootName.get(), &roots)) || !roots) return CXMLArchiveItemList();
    CXMLArchiveItemList rootList(roots);
    std::wstring second = parts.size() > 1 ? parts[1] : std::wstring();
    CXMLArchiveItemList current = rootList.GetItem(0).GetChildList(second.c_str());
    for (size_t i = 2; i < parts.size() && current.GetCount() > 0; ++i)
        current = current.GetItem(0).GetChildList(parts[i].c_str());
    return current;
}

CXMLArchiveItem CXMLArchive::GetItem(const wchar_t* elementPath) const {
    CXMLArchiveItemList list = GetItemList(elementPath);
    return list.GetCount() > 0 ? list.GetItem(0) : CXMLArchiveItem();
}
