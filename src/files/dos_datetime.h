// The civil calendar behind DOS date and time words. A DOS date holds the
// years 1980 to 2107; every year divisible by 4 is a leap year except the
// centuries not divisible by 400 (2100 is a common year).
#pragma once

#include <cstdint>

namespace rurida::files {

constexpr std::int32_t DOS_FIRST_YEAR = 1980;
constexpr std::int32_t DOS_LAST_YEAR = 2107;
constexpr std::int64_t SECONDS_PER_DAY = 86400;
// 1970-01-01 to 1980-01-01.
constexpr std::int64_t DAYS_BEFORE_1980 = 3652;

struct CivilDate {
    std::int32_t year;
    std::int32_t month;  // 1-12
    std::int32_t day;    // 1-31
};

[[nodiscard]] bool is_leap_year(std::int32_t year);
[[nodiscard]] std::int32_t days_in_month(std::int32_t year, std::int32_t month);
// Days since 1970-01-01 of a date from 1980 on; the day is taken as an offset
// (day 0 is the last day of the month before). Month must be 1-12.
[[nodiscard]] std::int64_t days_since_1970(std::int32_t year, std::int32_t month, std::int32_t day);
// Date of a day counted from 1970-01-01; the day must lie in 1980 or later.
[[nodiscard]] CivilDate date_of_day(std::int64_t days);

// A DOS time word counts seconds in twos. Where the word travels in 32 bits
// (the control block's file_time, a search record's found_time, the time of
// dos_getfiledatetime and of the calls that set a file's time) the high half
// carries what the word drops: the exact second (1-59) when it is odd, 0
// otherwise. It counts only when it lies in the word's two-second unit, so a
// high half of 0, or one that an application uses for something else, leaves
// the word meaning what it always meant. The host calls go through an instant
// (seconds since 1970, UTC) and the conversions below, so every host's file
// time gets the same second from the same values.
//
// The extra second of a 32-bit time value: 1 when its high half holds the odd
// second of its word's unit, 0 otherwise.
[[nodiscard]] std::int32_t odd_second(std::uint32_t time);
// The 32-bit time value of a word and the instant it stands for (seconds
// since 1970, or of the minute): the word, with the second of the minute in
// the high half when it is odd.
[[nodiscard]] std::uint32_t time_value(std::uint16_t word, std::int64_t seconds);

// Seconds since 1970 (UTC) of two DOS words, for setting a file's time:
// false unless every field is a real date and time of day.
[[nodiscard]] bool dos_words_to_instant(std::uint16_t date, std::uint16_t time, std::int64_t& seconds);
// DOS words of an instant (odd seconds round down): false for an instant
// before 1980-01-01 00:00:00 or after 2107-12-31 23:59:59 UTC.
[[nodiscard]] bool instant_to_dos_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time);

// The same for 32-bit values, to the second: the words from the low halves
// and the odd second from the time's high half; the words of an instant with
// its odd second in the time's high half.
[[nodiscard]] bool dos_values_to_instant(std::uint32_t date, std::uint32_t time, std::int64_t& seconds);
[[nodiscard]] bool instant_to_dos_values(std::int64_t seconds, std::uint32_t& date, std::uint32_t& time);

}  // namespace rurida::files
