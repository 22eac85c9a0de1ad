// Zero-filled memory that release can recognise: the pointers handed out
// are kept, and anything else is refused.
#include "transfer/memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace rurida::transfer {
namespace {

// The pointers handed out, so that release can refuse anything else instead
// of freeing memory it does not own.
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
    void* pointer = std::calloc(1, size == 0 ? 1 : size);
    if (pointer == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(registry_lock());
        registry().insert(pointer);
    } catch (...) {
        std::free(pointer);
        return nullptr;
    }
    return pointer;
}

int release(void* pointer) {
    {
        std::lock_guard<std::mutex> guard(registry_lock());
        if (registry().erase(pointer) == 0) return -1;
    }
    std::free(pointer);
    return 0;
}

}  // namespace rurida::transfer
