// Scripted ports, for tests of the layers above the data-link library: the
// test sets the transmit room and the bytes waiting, reads back what was
// written, and makes chosen calls fail. Part of the static library only;
// libzedive32.so does not export them.
//
// A scripted port's transmit queue never drains by itself: dl_status reports
// DL_TX_QUEUE_SIZE as the queue size and (size - room) as waiting, a write of
// more than `room` bytes fails with DL_EQUEUEFULL and a successful write
// lowers the room by its length. take_written() does not change the room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zedive::test {

enum class Call : int { READ = 0, WRITE = 1, STATUS = 2, PURGE = 3, PEEK = 4 };

struct CallCounts {
    int reads = 0;       // dl_read with a count above 0
    int zero_reads = 0;  // dl_read with count 0
    int writes = 0;
    int statuses = 0;
    int purges = 0;
    int peeks = 0;
    int consumes = 0;
};

// Opens `port` as a scripted port with room DL_TX_QUEUE_SIZE and no input.
[[nodiscard]] int open_script_port(std::int32_t port);
void set_room(std::int32_t port, std::uint32_t room);
// Each feed is a piece of its own for dl_peek, which shows at most the rest
// of the piece at the front: a test splits the input where it likes (reads
// and the waiting count go across pieces). What it shows is a copy that
// filler bytes follow, not the next piece.
void feed(std::int32_t port, const std::uint8_t* data, std::size_t length);
void feed(std::int32_t port, const std::vector<std::uint8_t>& data);
// Everything written since the last call, in order.
[[nodiscard]] std::vector<std::uint8_t> take_written(std::int32_t port);
// Bytes fed and not yet read.
[[nodiscard]] std::size_t input_left(std::int32_t port);
// The next call of that kind on the port returns `code` and does nothing else.
void fail_next(std::int32_t port, Call call, std::int32_t code);
[[nodiscard]] CallCounts counts(std::int32_t port);
void reset_counts(std::int32_t port);

}  // namespace zedive::test
