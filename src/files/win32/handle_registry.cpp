// The file handles that dos_open and dos_create handed out. On Windows a
// handle is the file's HANDLE, 32 bits wide in this 32-bit DLL. The calls
// work only on these, so a handle this layer never opened (a console, a
// port, garbage) fails instead of reaching the application's own objects.
// Reads and writes go straight to ReadFile and WriteFile: the file system
// caches them, and no buffer of this layer is kept.
#include <windows.h>

#include <mutex>
#include <unordered_set>

#include "files/handle_registry.h"
#include "files/win32/host_handle.h"

namespace rurida::files {
namespace {

std::unordered_set<std::int32_t>& handles() {
    static std::unordered_set<std::int32_t> open;
    return open;
}

}  // namespace

std::shared_mutex& handle_lock() {
    static std::shared_mutex lock;
    return lock;
}

bool handle_registered(std::int32_t handle) { return handle != -1 && handles().count(handle) != 0; }

bool register_handle(int descriptor) {
    try {
        std::unique_lock<std::shared_mutex> guard(handle_lock());
        handles().insert(descriptor);
        return true;
    } catch (...) {
        CloseHandle(host_handle(descriptor));
        return false;
    }
}

int close_handle(std::int32_t handle) {
    std::unique_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    handles().erase(handle);
    return CloseHandle(host_handle(handle)) ? 0 : -1;
}

}  // namespace rurida::files
