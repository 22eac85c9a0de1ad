// Zero-filled memory that release can recognise: the pointers handed out
// are kept, and anything else is refused.
#include "transfer/memory.h"

#include <cstdlib>

#include "transfer/handed_out.h"

namespace rurida::transfer {

void* allocate(std::size_t size) {
    void* pointer = std::calloc(1, size == 0 ? 1 : size);
    if (pointer == nullptr) return nullptr;
    if (!remember_handed_out(pointer)) {
        std::free(pointer);
        return nullptr;
    }
    return pointer;
}

int release(void* pointer) {
    if (!forget_handed_out(pointer)) return -1;
    std::free(pointer);
    return 0;
}

}  // namespace rurida::transfer
