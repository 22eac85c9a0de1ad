// The load handler of the DLL: DllMain keeps the module instance at process
// attach, reports success for every reason and does nothing else.
#include "transfer/module.h"

#include <windows.h>

namespace rurida::transfer {
namespace {

HINSTANCE kept_instance = nullptr;

}  // namespace

std::uintptr_t module_instance() {
    if (kept_instance == nullptr) {
        // Linked into a program rather than loaded as the DLL, DllMain never
        // runs: the instance is then that of the image holding this code.
        HMODULE image = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(&module_instance), &image)) {
            kept_instance = image;
        }
    }
    return reinterpret_cast<std::uintptr_t>(kept_instance);
}

}  // namespace rurida::transfer

// The reason's low 16 bits name the event.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if ((reason & 0xFFFFu) == DLL_PROCESS_ATTACH) rurida::transfer::kept_instance = instance;
    return TRUE;
}
