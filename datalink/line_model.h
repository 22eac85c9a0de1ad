// The line model of a null-modem cable: pacing, delay, bit errors and lost
// bytes, a deep buffer in front of the paced part, from a string such as
// "rate=11520,latency=20,ber=1e-5,drop=0,seed=7,queue=4000000".
#pragma once

#include <cstdint>

#include "zedive32.h"

namespace zedive {

struct LineModel {
    double rate = 0;        // bytes per second; 0: no pacing
    double latency_ms = 0;  // delay from the end of a byte's transmission to its arrival
    double ber = 0;         // probability that a bit is flipped
    double drop = 0;        // probability that a byte is lost
    // Bytes the line takes at once from the transmit queue, ahead of its paced
    // part, as an ssh channel or a TCP path with large windows does; a purge
    // cannot take them back. 0: none.
    std::uint64_t queue = 0;
    std::uint64_t seed = 1;
};

// Null or "" gives the perfect cable (all zero). Keys may come in any order
// and may be left out; DL_ESETTINGS for an unknown key, a malformed or
// out-of-range value, or an empty item.
[[nodiscard]] std::int32_t parse_line_model(const char* text, LineModel& model);

// The seeded damage of one direction of the line.
class LineNoise {
public:
    LineNoise(const LineModel& model, std::uint64_t stream);
    // False when the byte is lost; otherwise flips its damaged bits.
    [[nodiscard]] bool pass(std::uint8_t& byte, DlLineCounts& counts);

private:
    [[nodiscard]] double uniform();  // in (0, 1]
    [[nodiscard]] std::uint64_t gap(double probability);  // trials before the next hit

    std::uint64_t state_;
    double ber_;
    double drop_;
    std::uint64_t bits_to_flip_;   // clean bits before the next flipped one
    std::uint64_t bytes_to_drop_;  // kept bytes before the next lost one
};

}  // namespace zedive
