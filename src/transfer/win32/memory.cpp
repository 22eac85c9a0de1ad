// The transfer buffer and the blocking calls' blocks are moveable,
// zero-filled global memory, locked while in use: allocate hands out the
// locked pointer, and release finds its memory handle again with
// GlobalHandle, so a pointer that no global memory belongs to is refused.
#include <windows.h>

#include <mutex>
#include <unordered_set>

#include "transfer/memory.h"

namespace rurida::transfer {
namespace {

// GlobalHandle of a pointer that GlobalAlloc did not hand out may still
// answer (the heap is shared with others), so the pointers handed out are
// kept, and only those are released.
std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}
std::unordered_set<void*>& registry() {
    static std::unordered_set<void*> pointers;
    return pointers;
}

}  // namespace

void* allocate(std::size_t size) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size == 0 ? 1 : size);
    if (memory == nullptr) return nullptr;
    void* pointer = GlobalLock(memory);
    if (pointer == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> guard(registry_lock());
        registry().insert(pointer);
    } catch (...) {
        GlobalUnlock(memory);
        GlobalFree(memory);
        return nullptr;
    }
    return pointer;
}

int release(void* pointer) {
    {
        std::lock_guard<std::mutex> guard(registry_lock());
        if (registry().erase(pointer) == 0) return -1;
    }
    const HGLOBAL memory = GlobalHandle(pointer);
    if (memory == nullptr) return -1;
    GlobalUnlock(memory);
    return GlobalFree(memory) == nullptr ? 0 : -1;
}

}  // namespace rurida::transfer
