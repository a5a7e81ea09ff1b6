/*
 * Keeps the product's root-directory entries in a map keyed by each name upper-cased, so lookups
 * ignore case. RootDirListReader fills the map from an XML document's Dir and File sections, and
 * the three Load methods differ only in where that document comes from. GetAt walks the map in key
 * order, and Remove and Contains upper-case their argument the same way before they look it up.
 */
#include "config/root_dir_list.h"
#include <cwchar>
#include <iterator>
#include "base/text.h"
#include "config/resource_unpack.h"
#include "config/xml_archive.h"

namespace {
// Names that do not fit the record's 260-unit field drop the entry, as every configuration
// record does.
constexpr size_t kNameField = 260;
}  // namespace

// A null name becomes the empty key, so Contains and Remove treat null the same way as "".
std::wstring UpperCaseName(const wchar_t* name) { return text::Upper(name ? name : L""); }

class RootDirListReader {
public:
    static void Read(CUninstallRootDirList& list, const CXMLArchive& archive) {
        // Cleared only once a document has opened; a failed load keeps the earlier entries.
        list.entries_.clear();
        ReadSection(list, archive.GetItem(L"RootDirFiles/Dir"), 1);
        // Files are read after folders, so a name listed in both sections ends up as a file entry.
        ReadSection(list, archive.GetItem(L"RootDirFiles/File"), 0);
    }
    static void ReadSection(CUninstallRootDirList& list, const CXMLArchiveItem& section, int isDir) {
        if (!section.IsValid()) return;
        CXMLArchiveItemList items = section.GetChildList(L"Item");
        for (int i = 0; i < items.GetCount(); ++i) {
            CXMLArchiveItem item = items.GetItem(i);
            // An item that is not valid ends the section; items after it are not read.
            if (!item.IsValid()) break;
            std::wstring name;
            int optional = 0;
            item.GetAttributeText(L"Name", name);
            item.GetAttributeInt(L"optional", optional, 0);
            // A name must leave room for its terminator in the 260-unit field, so a 259-unit name
            // is kept and a 260-unit one is dropped.
            if (name.size() >= kNameField) continue;
            // A name listed twice keeps its last occurrence's values.
            CUninstallRootDirList::Entry& entry = list.entries_[UpperCaseName(name.c_str())];
            entry.name = name;
            entry.isDir = isDir;
            entry.optional = optional;
        }
    }
};

bool CUninstallRootDirList::LoadFromFile(const wchar_t* path) {
    // A document with neither section still loads, and the list is then empty.
    if (!path) return false;
    CXMLArchive archive;
    if (FAILED(archive.Open(path))) return false;
    RootDirListReader::Read(*this, archive);
    return true;
}

bool CUninstallRootDirList::LoadFromBytes(const std::string& bytes) {
    CXMLArchive archive;
    if (FAILED(archive.OpenBytes(bytes))) return false;
    RootDirListReader::Read(*this, archive);
    return true;
}

bool CUninstallRootDirList::LoadFromResource(HMODULE module, const wchar_t* resourceName,
                                             const wchar_t* resourceType) {
    CResourceUnpack unpack;
    if (!unpack.Init(module, resourceName, resourceType)) return false;
    // Parsed from the resource's bytes: nothing passes through a file another process could write.
    std::string bytes;
    // The resource's raw bytes are parsed as the document itself, with no unpacking; an empty
    // resource yields empty bytes, which are left to OpenBytes to refuse.
    if (unpack.data()) bytes.assign(reinterpret_cast<const char*>(unpack.data()), static_cast<size_t>(unpack.size()));
    return LoadFromBytes(bytes);
}

bool CUninstallRootDirList::GetAt(int index, RootDirItem* out) {
    if (!out || index < 0 || index >= GetCount()) return false;
    auto it = entries_.begin();
    // The map has no random access, so each call walks index steps from the start.
    std::advance(it, index);
    const Entry& entry = it->second;
    // The reader kept only names shorter than 260 units, so the copy and its terminator fit the
    // field.
    wmemcpy(out->name, entry.name.c_str(), entry.name.size());
    out->name[entry.name.size()] = 0;
    out->isDir = entry.isDir;
    out->optional = entry.optional;
    return true;
}

bool CUninstallRootDirList::Remove(const wchar_t* name) {
    if (!name) return false;
    // Erasing a name that is not present is not an error; the call still answers true.
    entries_.erase(UpperCaseName(name));
    return true;
}

bool CUninstallRootDirList::Contains(const wchar_t* name) {
    if (!name) return false;
    return entries_.count(UpperCaseName(name)) != 0;
}
