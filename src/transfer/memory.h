// Memory and text helpers of the transfer layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rurida::transfer {

// Zero-filled memory of `size` bytes, or null.
[[nodiscard]] void* allocate(std::size_t size);
// Frees memory handed out by allocate: 0, or -1 for a pointer it did not hand
// out (null included), which is left alone.
int release(void* pointer);

// Bytes before the terminating zero.
[[nodiscard]] std::int32_t text_length(const char* text);
// Difference of the first two bytes that differ (or of the terminators), the
// bytes taken as signed; 0 means equal.
[[nodiscard]] std::int32_t text_compare(const char* a, const char* b);
// Copies up to and including the terminating zero; returns the destination.
char* text_copy(char* destination, const char* source);
// Sets `count` bytes to `value`; a count of 0 or less sets nothing.
void* fill(void* destination, int value, std::int32_t count);

}  // namespace rurida::transfer
