// The menu and the dialog are in the module's resource section
// (statistics.rc), linked into the DLL or into the program that holds this
// code: nothing to add, only to find.
#include "ui/resources.h"

#include <windows.h>

namespace rurida::ui {

bool add_resources(std::uintptr_t instance) {
    const auto module = reinterpret_cast<HMODULE>(instance);
    return FindResourceA(module, MENU_NAME, RT_MENU) != nullptr &&
           FindResourceA(module, DIALOG_NAME, RT_DIALOG) != nullptr;
}

}  // namespace rurida::ui
