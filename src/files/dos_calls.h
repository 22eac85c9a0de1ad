// The handle calls' own services, for the path calls that date a file by
// name. Times are 32-bit DOS values: the word in the low half, an odd second
// in the high half of the time (dos_datetime.h).
#pragma once

#include <cstdint>

namespace rurida::files {

// The last write of an open file to the second: 0, or -1 (outputs untouched)
// when the handle is not ours or a DOS date cannot hold the instant.
[[nodiscard]] std::int32_t get_file_time(std::int32_t handle, std::uint32_t& date, std::uint32_t& time);
// Sets the last write (only) to the second that the values name: 0, or -1 when
// they are no date and time of day or the file refuses.
[[nodiscard]] std::int32_t set_file_time(std::int32_t handle, std::uint32_t date, std::uint32_t time);

}  // namespace rurida::files
