// The file information block that precedes each file on the line: name, NUL,
// decimal length, space, octal seconds since 1970 (UTC), NUL.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::files {

// Writes the block of the file named by b.file_name (size and date from
// b.search) into b.buffer after clearing b.block_size bytes of it. Result: the
// length up to and including the last NUL, or -1 when file_name is empty (or
// the buffer cannot hold the block). The time is the file's to the second:
// found_time's word and, in its high half, an odd second (dos_datetime.h). A
// file without a DOS date goes with an empty time field.
[[nodiscard]] int build_file_info(XferControlBlock& b);

// Reads the block in b.buffer, at most b.block_size bytes of it (the whole
// buffer when block_size is 0). The name runs to its NUL, spaces included; its
// last component (after the last "\", "/" or ":") goes into b.received_name
// when that is not null (empty when longer than XFER_NAME_MAX, or when the name
// fills the block without a NUL: the sender cut it) and after the directory
// part of b.file_name. A name that does not fit the 63 characters of the path
// sets XF_NAME_CUT and is replaced by a stand-in: its beginning (never half a
// UTF-8 character), "~1" and its extension (from its last "." when that is not
// its first character, at most 16 characters with the dot and without "~"); a
// name that fits clears XF_NAME_CUT. The stand-in's digit is chosen when the
// file is placed (place_received_name). file_length, file_date and file_time
// (low 16 bits) are set from the fields after the name's NUL; an odd second
// goes in file_time's high half, so that zelkxfer_gclose dates the file to the
// second. The high halves are otherwise left as they were (one that would read
// as an odd second of the new time word is cleared). A length that a signed
// 32-bit count cannot hold reads as 0 (no length). 0, or -1 when no path
// results.
[[nodiscard]] int parse_file_info(XferControlBlock& b);

// Both conversions use the civil calendar (2100 is not a leap year) and agree
// with each other on every instant from 1980 to 2106-02-07 06:28:14 UTC.
// dos_time_to_seconds: 0xFFFFFFFF when the date's month is 0 or above 12, 0
// (no time) for a date past the end of 32-bit seconds.
[[nodiscard]] std::uint32_t dos_time_to_seconds(std::uint16_t date, std::uint16_t time);
// Date and time 0 for an instant before 1980; an odd second rounds down (the
// callers keep it beside the words).
void seconds_to_dos_time(std::uint32_t seconds, std::uint16_t& date, std::uint16_t& time);

}  // namespace rurida::files
