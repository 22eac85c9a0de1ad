// Transfer buffers are moveable, zero-filled global memory, locked while in
// use and freed on release.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "transfer/memory.h"

namespace {

using rurida::transfer::allocate;
using rurida::transfer::release;

TEST(GlobalMemory, AllocationsAreMoveableLockedZeroFilledAndFreedOnRelease) {
    auto* bytes = static_cast<std::uint8_t*>(allocate(1024));
    ASSERT_NE(bytes, nullptr);
    const HGLOBAL memory = GlobalHandle(bytes);
    ASSERT_NE(memory, nullptr);
    // A moveable block has a handle apart from its address, and one lock.
    EXPECT_NE(static_cast<void*>(memory), static_cast<void*>(bytes));
    EXPECT_EQ(GlobalFlags(memory) & GMEM_LOCKCOUNT, 1u);
    EXPECT_GE(GlobalSize(memory), 1024u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::memset(bytes, 0xA5, 1024);
    EXPECT_EQ(release(bytes), 0);
    EXPECT_EQ(release(bytes), -1);
}

TEST(GlobalMemory, PointersThatWereNotHandedOutAreRefused) {
    int on_stack = 0;
    EXPECT_EQ(release(&on_stack), -1);
    EXPECT_EQ(release(nullptr), -1);
    // Global memory of someone else is not ours to free.
    const HGLOBAL foreign = GlobalAlloc(GMEM_MOVEABLE, 16);
    void* pointer = GlobalLock(foreign);
    EXPECT_EQ(release(pointer), -1);
    EXPECT_EQ(GlobalFlags(foreign) & GMEM_LOCKCOUNT, 1u);
    GlobalUnlock(foreign);
    GlobalFree(foreign);
    auto* inside = static_cast<std::uint8_t*>(allocate(64));
    EXPECT_EQ(release(inside + 1), -1);
    EXPECT_EQ(release(inside), 0);
}

}  // namespace
