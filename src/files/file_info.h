// The file information block that precedes each file on the line: name, NUL,
// decimal length, space, octal seconds since 1970 (UTC), NUL.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::files {

// Writes the block of the file named by b.file_name (size and date from
// b.search) into b.buffer after clearing b.block_size bytes of it. Result: the
// length up to and including the last NUL, or -1 when file_name is empty.
[[nodiscard]] int build_file_info(XferControlBlock& b);

// Reads the block in b.buffer: the received name's last component goes after
// the directory part of b.file_name; file_length, file_date and file_time are
// set from the fields present. 0, or -1 when no path results.
[[nodiscard]] int parse_file_info(XferControlBlock& b);

// 0xFFFFFFFF when the date's month is 0 or above 12.
[[nodiscard]] std::uint32_t dos_time_to_seconds(std::uint16_t date, std::uint16_t time);
void seconds_to_dos_time(std::uint32_t seconds, std::uint16_t& date, std::uint16_t& time);

}  // namespace rurida::files
