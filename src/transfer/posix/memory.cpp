#include "transfer/memory.h"

#include <cstdlib>
#include <cstring>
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

std::int32_t text_length(const char* text) {
    return static_cast<std::int32_t>(std::strlen(text));
}

std::int32_t text_compare(const char* a, const char* b) {
    while (*a == *b && *a != '\0') {
        ++a;
        ++b;
    }
    return static_cast<std::int32_t>(static_cast<signed char>(*a)) -
           static_cast<std::int32_t>(static_cast<signed char>(*b));
}

char* text_copy(char* destination, const char* source) {
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

void* fill(void* destination, int value, std::int32_t count) {
    if (count > 0) std::memset(destination, value, static_cast<std::size_t>(count));
    return destination;
}

}  // namespace rurida::transfer
