// The transfer buffer and the blocking calls' blocks are moveable,
// zero-filled global memory, locked while in use: allocate hands out the
// locked pointer, and release finds its memory handle again with
// GlobalHandle, so a pointer that no global memory belongs to is refused.
#include <windows.h>

#include "transfer/handed_out.h"
#include "transfer/memory.h"

namespace rurida::transfer {

void* allocate(std::size_t size) {
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size == 0 ? 1 : size);
    if (memory == nullptr) return nullptr;
    void* pointer = GlobalLock(memory);
    if (pointer == nullptr) {
        GlobalFree(memory);
        return nullptr;
    }
    if (!remember_handed_out(pointer)) {
        GlobalUnlock(memory);
        GlobalFree(memory);
        return nullptr;
    }
    return pointer;
}

int release(void* pointer) {
    // GlobalHandle may answer for a pointer that GlobalAlloc did not hand out
    // (the heap is shared with others): only the pointers kept are released.
    if (!forget_handed_out(pointer)) return -1;
    const HGLOBAL memory = GlobalHandle(pointer);
    if (memory == nullptr) return -1;
    GlobalUnlock(memory);
    return GlobalFree(memory) == nullptr ? 0 : -1;
}

}  // namespace rurida::transfer
