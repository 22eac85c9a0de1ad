/*
 * Converts between packed DOS date and time words and seconds since 1970, with a day count as the
 * step between. Going in, the fields are unpacked, checked against the calendar and turned into a
 * day number; going out, the instant is range-checked, split into day and second of day, and
 * packed. The 32-bit conversions wrap the 16-bit ones and add only the odd second a word cannot
 * hold. No state is kept between calls, and a failed conversion leaves its outputs untouched.
 */
#include "files/dos_datetime.h"

namespace rurida::files {
namespace {

// Days before each month of a common year.
constexpr std::int32_t kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Leap years in [1, year].
constexpr std::int64_t leap_years_through(std::int64_t year) { return year / 4 - year / 100 + year / 400; }

}  // namespace

bool is_leap_year(std::int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::int32_t days_in_month(std::int32_t year, std::int32_t month) {
    if (month == 2 && is_leap_year(year)) return 29;
    return kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
}

std::int64_t days_since_1970(std::int32_t year, std::int32_t month, std::int32_t day) {
    const std::int64_t whole_years = year - DOS_FIRST_YEAR;
    // Leap years from 1980 up to the year before; the year's own leap day is added apart, from
    // March on. 1980-03-01 gives 3652 + 0 + 0 + 59 + 1 + 0 = 3712.
    const std::int64_t leap_days = leap_years_through(year - 1) - leap_years_through(DOS_FIRST_YEAR - 1);
    const std::int64_t leap_february = (is_leap_year(year) && month > 2) ? 1 : 0;
    return DAYS_BEFORE_1980 + 365 * whole_years + leap_days + kDaysBeforeMonth[month - 1] + leap_february +
           (day - 1);
}

CivilDate date_of_day(std::int64_t days) {
    std::int64_t left = days - DAYS_BEFORE_1980;
    std::int32_t year = DOS_FIRST_YEAR;
    for (;;) {
        const std::int64_t length = is_leap_year(year) ? 366 : 365;
        if (left < length) break;
        left -= length;
        ++year;
    }
    std::int32_t month = 1;
    // Day 3712 arrives here with 60 days left in 1980: January takes 31, February 29, and 0 left
    // means 1 March.
    while (left >= days_in_month(year, month)) {
        left -= days_in_month(year, month);
        ++month;
    }
    return {year, month, static_cast<std::int32_t>(left) + 1};
}

bool dos_words_to_instant(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) {
    const std::int32_t year = DOS_FIRST_YEAR + (date >> 9);
    const std::int32_t month = (date >> 5) & 0x0F;
    const std::int32_t day = date & 0x1F;
    const std::int32_t hour = time >> 11;
    const std::int32_t minute = (time >> 5) & 0x3F;
    const std::int32_t second = (time & 0x1F) * 2;
    // The month is tested first because days_in_month indexes its table with it.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    // The doubled five-bit field can reach 62, so 60 and 62 are refused here.
    if (hour > 23 || minute > 59 || second > 59) return false;
    seconds = ((days_since_1970(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    return true;
}

bool instant_to_dos_words(std::int64_t seconds, std::uint16_t& date, std::uint16_t& time) {
    const std::int64_t first = DAYS_BEFORE_1980 * SECONDS_PER_DAY;
    const std::int64_t end = days_since_1970(DOS_LAST_YEAR + 1, 1, 1) * SECONDS_PER_DAY;
    // Past this check the instant is positive, so division and remainder split it correctly, and
    // the year offset of 0 to 127 fits its seven bits.
    if (seconds < first || seconds >= end) return false;
    const CivilDate civil = date_of_day(seconds / SECONDS_PER_DAY);
    const std::int64_t r = seconds % SECONDS_PER_DAY;
    date = static_cast<std::uint16_t>(((civil.year - DOS_FIRST_YEAR) << 9) | (civil.month << 5) | civil.day);
    time = static_cast<std::uint16_t>(((r / 3600) << 11) | (((r % 3600) / 60) << 5) | ((r % 60) / 2));
    return true;
}

std::int32_t odd_second(std::uint32_t time) {
    const std::uint32_t second = time >> 16;
    // A high half of 37 counts beside a seconds field of 18 (37 / 2), but not beside 10.
    return (second & 1) != 0 && second <= 59 && second / 2 == (time & 0x1F) ? 1 : 0;
}

std::uint32_t time_value(std::uint16_t word, std::int64_t seconds) {
    // The remainder of a negative instant is negative; adding 60 brings it into 0 to 59, so -1
    // gives 59.
    const std::int64_t second = (seconds % 60 + 60) % 60;
    return second % 2 != 0 ? word | static_cast<std::uint32_t>(second) << 16 : word;
}

bool dos_values_to_instant(std::uint32_t date, std::uint32_t time, std::int64_t& seconds) {
    if (!dos_words_to_instant(static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time), seconds)) {
        return false;
    }
    // The word's second is even and at most 58, so the extra one never carries into the next
    // minute.
    seconds += odd_second(time);
    return true;
}

bool instant_to_dos_values(std::int64_t seconds, std::uint32_t& date, std::uint32_t& time) {
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    if (!instant_to_dos_words(seconds, date_word, time_word)) return false;
    date = date_word;
    time = time_value(time_word, seconds);
    return true;
}

}  // namespace rurida::files
