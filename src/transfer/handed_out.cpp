/*
 * Holds live allocations in one mutex-guarded set: allocation inserts a pointer, and release
 * erases it before freeing, so releasing the same pointer twice finds nothing and is refused.
 */
#include "transfer/handed_out.h"

#include <mutex>
#include <unordered_set>

namespace rurida::transfer {
namespace {

std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}
std::unordered_set<void*>& registry() {
    static std::unordered_set<void*> pointers;
    return pointers;
}

}  // namespace

bool remember_handed_out(void* pointer) {
    try {
        std::lock_guard<std::mutex> guard(registry_lock());
        registry().insert(pointer);
    } catch (...) {
        // Growing the set can throw when memory runs out.
        return false;
    }
    return true;
}

bool forget_handed_out(void* pointer) {
    std::lock_guard<std::mutex> guard(registry_lock());
    return registry().erase(pointer) != 0;
}

}  // namespace rurida::transfer
