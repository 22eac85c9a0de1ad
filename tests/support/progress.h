// Whether steps moved a control block, for pumps that stop when nothing does.
#pragma once

#include <cstddef>
#include <cstring>

#include "rurida32.h"

namespace rurida::test {

// True when two copies of a block differ only in their timers, which change
// with the clock alone: a round of steps that leaves a block so has made no
// progress.
inline bool same_apart_from_time(const XferControlBlock& a, const XferControlBlock& b) {
    constexpr std::size_t timers_begin = offsetof(XferControlBlock, timers);
    constexpr std::size_t timers_end = offsetof(XferControlBlock, rx_block_number);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(pa, pb, timers_begin) == 0 &&
           std::memcmp(pa + timers_end, pb + timers_end, sizeof(XferControlBlock) - timers_end) == 0;
}

}  // namespace rurida::test
