// The process-wide table of open ports, by number.
#pragma once

#include <cstdint>
#include <memory>

#include "datalink/port.h"

namespace zedive {

// The open port of that number, or null. The port stays alive while the
// pointer is held, even if it is closed meanwhile.
[[nodiscard]] std::shared_ptr<Port> lookup(std::int32_t number);

// The same for the calls on open ports, without taking the table's lock when
// the calling thread has looked the number up since the table last changed.
// The port stays alive at least until this thread's next lookup.
[[nodiscard]] Port* lookup_cached(std::int32_t number);

// Adds ports under their numbers, all or none: DL_EINVAL for a negative or
// repeated number, DL_EINUSE when a number is already open.
[[nodiscard]] std::int32_t insert(std::int32_t number, std::shared_ptr<Port> port);
[[nodiscard]] std::int32_t insert_pair(std::int32_t a, std::shared_ptr<Port> port_a,
                                       std::int32_t b, std::shared_ptr<Port> port_b);

// Takes the port out of the table; null when no such port is open.
[[nodiscard]] std::shared_ptr<Port> remove(std::int32_t number);

// A quick check before an open does any work; insert decides.
[[nodiscard]] bool is_open(std::int32_t number);

}  // namespace zedive
