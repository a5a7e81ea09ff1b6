// What the sample product puts on a machine, and what of the user's lies beside it: the list
// against which an uninstall is judged (by the end-to-end tests and by the demo's report).
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace sample_product {

enum class Owner { Product, User };
enum class State { Present, Removed, Deferred };

enum class Kind { File, Key, Value, Task, Service };

struct Item {
    Owner owner;
    std::wstring what;  // a path, or "HKLM\\...", "task DuvuDO", "service dazover"
    std::wstring why;   // for the user's items: why the uninstaller must keep it
    State state = State::Present;
    std::string bytes;  // a user file's content when the inventory was taken
    // How the uninstaller's result file names the item: for a file, `what`; for a key
    // "HKLM\\<key>" and its view ("32-bit", "64-bit", "shared"); for a value also its name.
    Kind kind = Kind::File;
    std::wstring key, name, view;
};

// Every item, its state read from the machine now. User files carry their content.
std::vector<Item> TakeInventory(const std::wstring& installDir);
// Files of the install directory that still exist (recursively), for the report.
std::vector<std::wstring> RemainingFiles(const std::wstring& installDir);
// The sources of PendingFileRenameOperations entries that delete (empty target), as DOS paths.
std::vector<std::wstring> PendingDeletes();
// The RunOnce values' data.
std::vector<std::wstring> RunOnceCommands();
const wchar_t* StateName(State state);

}  // namespace sample_product
