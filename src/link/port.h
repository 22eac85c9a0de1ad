// What the library needs of the data-link library beyond the byte layer:
// finding a port's record through the service table, and the tick timers of
// a control block.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::link {

// Timer slots of a control block.
enum TimerSlotIndex : int { RX_TIMER = 0, TX_TIMER = 1, FILE_TIMER = 2 };

// The port's record through dl_services()->find_port, or null.
[[nodiscard]] PortRecord* find_port(std::int32_t port);

// The port's shared state (statistics dialog, window and abort bits), or null
// when the port is unknown or has no state record.
[[nodiscard]] PortState* port_state(std::int32_t port);

inline void start_timer(XferControlBlock& b, int slot, std::int32_t ticks) {
    dl_timer_start(ticks, &b.timers[slot]);
}
[[nodiscard]] inline bool timer_running(const XferControlBlock& b, int slot) {
    return dl_timer_running(&b.timers[slot]) != 0;
}
[[nodiscard]] inline std::int32_t timer_elapsed(const XferControlBlock& b, int slot) {
    return dl_timer_elapsed(&b.timers[slot]);
}

// Every step that lets the transfer go on leaves status 4 and the elapsed
// ticks of the current file.
inline void keep_running(XferControlBlock& b) {
    b.status = XFER_RUNNING;
    b.elapsed_ticks = timer_elapsed(b, FILE_TIMER);
}

// True when received bytes are held in the receive batch or wait at the port.
// A failed status query counts as nothing waiting; the next data-link call
// reports the failure.
[[nodiscard]] inline bool input_waiting(XferControlBlock& b) {
    if (b.rx_index < b.rx_count) return true;
    b.link_error = dl_status(b.port, &b.link_status);
    return b.link_error == DL_OK && b.link_status.words[DL_STATUS_RX_WAITING] != 0;
}

}  // namespace rurida::link
