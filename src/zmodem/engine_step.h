// How a step of either ZMODEM engine runs: its states one after another
// until one of them ends the step or the transfer.
#pragma once

#include "link/port.h"
#include "rurida32.h"

namespace rurida::zmodem {

// What a state hands back to the step loop.
enum class Next { GO_ON, END_STEP, ENDED };

// Passes of the dispatcher in one step; far above what a step needs, it only
// keeps a fault from spinning without returning to the caller.
inline constexpr int MAX_PASSES = 256;

// A step that ends with the transfer still running leaves status 4 and the
// file's elapsed ticks; one that ended the transfer leaves its status alone.
template <typename Dispatch>
void run_step(XferControlBlock& b, Dispatch dispatch) {
    Next next = Next::GO_ON;
    for (int pass = 0; pass < MAX_PASSES && next == Next::GO_ON; ++pass) next = dispatch(b);
    if (next != Next::ENDED) link::keep_running(b);
}

}  // namespace rurida::zmodem
