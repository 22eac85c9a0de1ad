/*
 * Holds the process-wide call counters; a snapshot or reset takes them one by one, so counting
 * meanwhile can fall in between.
 */
#include "datalink/io_counts.h"

namespace zedive::io {

std::atomic<std::uint64_t> reads{0};
std::atomic<std::uint64_t> writes{0};
std::atomic<std::uint64_t> others{0};

}  // namespace zedive::io

namespace zedive::test {

IoCounts io_counts() {
    return {io::reads.load(), io::writes.load(), io::others.load()};
}

void reset_io_counts() {
    io::reads.store(0);
    io::writes.store(0);
    io::others.store(0);
}

}  // namespace zedive::test
