#include "files/file_info.h"

#include <cstring>
#include <limits>

#include "files/dos_datetime.h"
#include "files/path.h"

namespace rurida::files {
namespace {

constexpr std::size_t NAME_ROOM = sizeof(XferControlBlock{}.file_name);  // 63 characters and NUL
// Bounds the skipping between fields; counts the path and the separators skipped.
constexpr std::int32_t SCAN_LIMIT = 128;
constexpr std::size_t FIELD_LIMIT = 15;
// Longest extension a stand-in keeps, its "." included.
constexpr std::size_t EXTENSION_LIMIT = 16;

// Bytes of the buffer the block calls may touch.
[[nodiscard]] std::size_t buffer_room(const XferControlBlock& b) {
    if (b.buffer == nullptr || b.buffer_size <= 0) return 0;
    return static_cast<std::size_t>(b.buffer_size);
}

[[nodiscard]] std::size_t write_decimal(std::uint8_t* out, std::uint32_t value) {
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(digits[n - 1 - i]);
    return n;
}

// No digits at all for 0: the field is then empty.
[[nodiscard]] std::size_t write_octal(std::uint8_t* out, std::uint32_t value) {
    char digits[11];
    std::size_t n = 0;
    while (value != 0) {
        digits[n++] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(digits[n - 1 - i]);
    return n;
}

[[nodiscard]] bool is_separator(std::uint8_t c) { return c == 0 || c == ' '; }

// The decimal length field. A length that a signed 32-bit count cannot hold,
// negative or too large, is read as no length at all: wrapping it would make
// the receiver cut the file short.
[[nodiscard]] std::int32_t read_length(const std::uint8_t* field, std::size_t n) {
    std::size_t i = 0;
    bool negative = false;
    if (n > 0 && field[0] == '-') {
        negative = true;
        i = 1;
    }
    std::int64_t value = 0;
    for (; i < n; ++i) {
        if (field[i] < '0' || field[i] > '9') return 0;
        value = value * 10 + (field[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    }
    return negative ? 0 : static_cast<std::int32_t>(value);
}

// Octal without rejecting anything: each character's code, taken as signed,
// minus '0' is OR-ed in; only the low 32 bits remain.
[[nodiscard]] std::uint32_t read_octal(const std::uint8_t* field, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t digit = static_cast<std::int8_t>(field[i]) - '0';
        value = (value << 3) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Reads a field of at most FIELD_LIMIT characters up to the next separator.
[[nodiscard]] std::size_t field_length(const std::uint8_t* block, std::size_t pos, std::size_t limit) {
    std::size_t n = 0;
    while (pos + n < limit && n < FIELD_LIMIT && !is_separator(block[pos + n])) ++n;
    return n;
}

// Steps over NUL and space bytes. False when the scan is to stop here: the
// counter reached its limit or the block ended.
[[nodiscard]] bool skip_separators(const std::uint8_t* block, std::size_t& pos, std::size_t limit,
                                   std::int32_t& counter) {
    while (pos < limit && is_separator(block[pos])) {
        if (counter >= SCAN_LIMIT) return false;
        ++pos;
        ++counter;
    }
    return pos < limit && counter < SCAN_LIMIT;
}

void store_low_half(std::uint32_t& word, std::uint16_t value) { word = (word & 0xFFFF0000u) | value; }

// The time word keeps even seconds; an odd one goes in the high half beside
// it. For an even second a high half that would read as the odd second of the
// new word is cleared, and any other is left alone, as the high halves are.
void store_odd_second(std::uint32_t& time, std::uint32_t seconds) {
    const std::uint32_t low = time & 0xFFFFu;
    if (seconds % 2 != 0) {
        time = time_value(static_cast<std::uint16_t>(low), seconds);
    } else if (odd_second(time) != 0) {
        time = low;
    }
}

// The extension a stand-in keeps: from the name's last "." when that is not
// its first character, at most EXTENSION_LIMIT characters and without "~" (the
// last "~" of a stand-in marks its digit). Empty when there is none.
[[nodiscard]] std::size_t extension_length(const char* name, std::size_t length) {
    for (std::size_t i = length; i-- > 1;) {
        if (name[i] == '~') return 0;
        if (name[i] == '.') return length - i <= EXTENSION_LIMIT ? length - i : 0;
    }
    return 0;
}

// Writes the stand-in of a name that does not fit `room` characters: its
// beginning, "~", the digit 1 and its extension; the extension goes when the
// room cannot hold it with a character of the beginning. Nothing is written for
// an empty name or a room below three characters. Result: the characters written.
[[nodiscard]] std::size_t write_stand_in(char* out, std::size_t room, const char* name, std::size_t length,
                                         bool whole) {
    if (room < 3 || length == 0) return 0;
    // The end of a name the sender cut is not its extension.
    std::size_t extension = whole ? extension_length(name, length) : 0;
    if (room < extension + 3) extension = 0;
    std::size_t beginning = room - 2 - extension;
    if (beginning > length - extension) beginning = length - extension;
    // A character of several UTF-8 bytes is kept whole or not at all.
    while (beginning > 1 && beginning < length && (static_cast<std::uint8_t>(name[beginning]) & 0xC0) == 0x80) {
        --beginning;
    }
    std::memcpy(out, name, beginning);
    out[beginning] = STAND_IN_MARK;
    out[beginning + 1] = '1';
    std::memcpy(out + beginning + 2, name + length - extension, extension);
    return beginning + 2 + extension;
}

}  // namespace

int build_file_info(XferControlBlock& b) {
    const std::size_t room = buffer_room(b);
    if (room == 0) return -1;
    const std::size_t clear = b.block_size > 0 ? static_cast<std::size_t>(b.block_size) : 0;
    std::memset(b.buffer, 0, clear < room ? clear : room);

    const std::size_t path_length = strnlen(b.file_name, NAME_ROOM);
    if (path_length == 0 || path_length == NAME_ROOM) return -1;
    const char* name = b.file_name + directory_length(b.file_name);
    const std::size_t name_length = std::strlen(name);
    // name NUL, up to 10 decimal digits and a space, up to 11 octal digits and NUL
    if (name_length + 1 + 11 + 12 > room) return -1;

    std::uint8_t* out = b.buffer;
    std::memcpy(out, name, name_length + 1);
    std::size_t pos = name_length + 1;
    pos += write_decimal(out + pos, b.search.found_size);
    out[pos++] = ' ';
    std::uint32_t seconds = dos_time_to_seconds(static_cast<std::uint16_t>(b.search.found_date),
                                                static_cast<std::uint16_t>(b.search.found_time));
    // A file without a DOS date travels without a time rather than with the
    // error value read as a date in 2106.
    if (seconds == 0xFFFFFFFFu) seconds = 0;
    // The search keeps an odd second beside the time word; the line carries
    // whole seconds, and the file goes out with its own.
    if (seconds != 0) seconds += static_cast<std::uint32_t>(odd_second(b.search.found_time));
    pos += write_octal(out + pos, seconds);
    out[pos++] = 0;
    return static_cast<int>(pos);
}

int parse_file_info(XferControlBlock& b) {
    b.file_length = 0;
    const std::size_t room = buffer_room(b);
    if (room == 0) return -1;
    // A block is never read past its own length: what follows it in the
    // buffer is left over from earlier blocks.
    const std::size_t limit =
        (b.block_size > 0 && static_cast<std::size_t>(b.block_size) < room) ? static_cast<std::size_t>(b.block_size)
                                                                            : room;
    const std::uint8_t* block = b.buffer;

    // The path kept: the directory part of file_name, within its 63 characters.
    char kept[NAME_ROOM];
    const std::size_t old_length = strnlen(b.file_name, NAME_ROOM - 1);
    std::memcpy(kept, b.file_name, old_length);
    kept[old_length] = '\0';
    const std::size_t d = directory_length(kept);

    // The name runs to its NUL, spaces included: peers send names as they are.
    std::size_t name_end = 0;
    while (name_end < limit && block[name_end] != 0) ++name_end;
    // Only the last component: a peer's directories never reach the local path.
    const char* field = reinterpret_cast<const char*>(block);
    const std::size_t first = received_name_start(field, name_end);
    const char* name = field + first;
    const std::size_t name_length = name_end - first;
    // A name without its NUL filled the block: the sender cut it (a YMODEM
    // sender fits long names into its 128-byte header block), so what arrived
    // is not the name it gave.
    const bool whole = name_end < limit;
    if (b.received_name != nullptr) {
        const bool keep = whole && name_length <= XFER_NAME_MAX;
        std::memcpy(b.received_name, name, keep ? name_length : 0);
        b.received_name[keep ? name_length : 0] = '\0';
    }
    std::size_t path = d;
    if (whole && name_length <= NAME_ROOM - 1 - d) {
        b.flags &= ~XF_NAME_CUT;
        std::memcpy(kept + d, name, name_length);
        path += name_length;
    } else {
        b.flags |= XF_NAME_CUT;
        path += write_stand_in(kept + d, NAME_ROOM - 1 - d, name, name_length, whole);
    }
    kept[path] = '\0';
    std::memcpy(b.file_name, kept, path + 1);
    if (path == 0) return -1;

    // The scan goes on after the whole name, so no part of it is read as the
    // length.
    std::size_t pos = name_end;
    std::int32_t counter = static_cast<std::int32_t>(path);
    if (!skip_separators(block, pos, limit, counter)) return 0;
    std::size_t n = field_length(block, pos, limit);
    b.file_length = read_length(block + pos, n);
    pos += n;

    if (!skip_separators(block, pos, limit, counter)) return 0;
    n = field_length(block, pos, limit);
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    const std::uint32_t seconds = read_octal(block + pos, n);
    seconds_to_dos_time(seconds, date, time);
    store_low_half(b.file_date, date);
    store_low_half(b.file_time, time);
    store_odd_second(b.file_time, date != 0 ? seconds : 0);
    return 0;
}

std::uint32_t dos_time_to_seconds(std::uint16_t date, std::uint16_t time) {
    const std::int32_t year = DOS_FIRST_YEAR + (date >> 9);
    const std::int32_t month = (date >> 5) & 0x0F;
    const std::int32_t day = date & 0x1F;
    if (month == 0 || month > 12) return 0xFFFFFFFFu;
    const std::int64_t hours = days_since_1970(year, month, day) * 24 + (time >> 11);
    const std::int64_t seconds = (hours * 60 + ((time >> 5) & 0x3F)) * 60 + 2 * (time & 0x1F);
    // Past 2106-02-07 06:28:15 UTC seconds no longer fit 32 bits: such a file
    // goes without a time (0), never with a wrapped one from 1970.
    if (seconds > 0xFFFFFFFEll) return 0;
    return static_cast<std::uint32_t>(seconds);
}

void seconds_to_dos_time(std::uint32_t seconds, std::uint16_t& date, std::uint16_t& time) {
    const std::int64_t days = seconds / SECONDS_PER_DAY;
    const std::int64_t r = seconds % SECONDS_PER_DAY;
    if (days < DAYS_BEFORE_1980) {
        date = 0;
        time = 0;
        return;
    }
    const CivilDate civil = date_of_day(days);
    date = static_cast<std::uint16_t>(((civil.year - DOS_FIRST_YEAR) << 9) | (civil.month << 5) | civil.day);
    time = static_cast<std::uint16_t>(((r / 3600) << 11) | (((r % 3600) / 60) << 5) | ((r % 60) / 2));
}

}  // namespace rurida::files
