// Handles of the DOS-style calls and the HANDLEs they stand for: in this
// 32-bit DLL a HANDLE is 32 bits wide, and INVALID_HANDLE_VALUE is -1.
#pragma once

#include <windows.h>

#include <cstdint>

#include "files/dos_datetime.h"

namespace rurida::files {

static_assert(sizeof(HANDLE) == sizeof(std::int32_t), "handles cross the interface as 32-bit values");

inline HANDLE host_handle(int handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

inline std::int32_t dos_handle(HANDLE handle) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

// A FILETIME counts 100 ns from 1601-01-01 UTC.
constexpr std::uint64_t FILETIME_1970 = 116444736000000000ull;
constexpr std::uint64_t FILETIME_PER_SECOND = 10000000ull;

inline std::uint64_t filetime_count(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The DOS values of a file time to the second: the words from
// FileTimeToDosDateTime, the odd second they drop in the time's high half.
// False when the words cannot hold the instant (before 1980, after 2107).
inline bool filetime_to_dos_values(const FILETIME& t, std::uint32_t& date, std::uint32_t& time) {
    WORD date_word = 0;
    WORD time_word = 0;
    if (!FileTimeToDosDateTime(&t, &date_word, &time_word)) return false;
    const std::uint64_t count = filetime_count(t);
    const std::int64_t seconds =
        count >= FILETIME_1970 ? static_cast<std::int64_t>((count - FILETIME_1970) / FILETIME_PER_SECOND) : 0;
    date = date_word;
    time = time_value(time_word, seconds);
    return true;
}

// The file time of DOS values, with the odd second of the time's high half.
inline bool dos_values_to_filetime(std::uint32_t date, std::uint32_t time, FILETIME& t) {
    if (!DosDateTimeToFileTime(static_cast<WORD>(date), static_cast<WORD>(time), &t)) return false;
    const std::uint64_t count = filetime_count(t) + static_cast<std::uint64_t>(odd_second(time)) * FILETIME_PER_SECOND;
    t.dwLowDateTime = static_cast<DWORD>(count);
    t.dwHighDateTime = static_cast<DWORD>(count >> 32);
    return true;
}

}  // namespace rurida::files
