// Text and fill helpers of the transfer layer.
#include <cstring>

#include "transfer/memory.h"

namespace rurida::transfer {

std::int32_t text_length(const char* text) {
    return static_cast<std::int32_t>(std::strlen(text));
}

std::int32_t text_compare(const char* a, const char* b) {
    // One terminator test is enough: if only b has ended, the bytes differ and stop the loop.
    while (*a == *b && *a != '\0') {
        ++a;
        ++b;
    }
    // Byte 0xE9 against 'A' gives -23 - 65 = -88, so it sorts before ASCII.
    return static_cast<std::int32_t>(static_cast<signed char>(*a)) -
           static_cast<std::int32_t>(static_cast<signed char>(*b));
}

char* text_copy(char* destination, const char* source) {
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

void* fill(void* destination, int value, std::int32_t count) {
    // The test precedes the cast, which would turn -1 into a huge size.
    if (count > 0) std::memset(destination, value, static_cast<std::size_t>(count));
    return destination;
}

}  // namespace rurida::transfer
