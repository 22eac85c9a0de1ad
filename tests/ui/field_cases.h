// What the statistics window's fields show for the counts of a control
// block, on either host: the cases, and the check of the five fields read
// back the host's way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rurida32.h"

namespace uitest {

struct FieldCase {
    const char* why;
    std::int32_t state;
    std::uint32_t found_size;
    std::int32_t file_length, byte_count, start_offset, elapsed_ticks, error_count;
    const char *size, *bytes, *errors, *rate;
};
inline const FieldCase kFieldCases[] = {
    {"receiving, no time yet: empty rate", 3, 999, 1234, 0, 0, 0, 0, "1234", "0", "0", ""},
    {"receiving, nothing announced: size 0", 3, 999, 0, 512, 0, 1, 2, "0", "512", "2", "9216"},
    {"sending shows the size found by the search", 45, 70000, 1234, 1000, 0, 55, 0, "70000", "1000", "0", "324"},
    {"sending with an error counted", 45, 70000, 1234, 1000, 0, 55, 1, "70000", "1000", "1", "324"},
    {"a resumed file is rated from its start offset", 20, 0, 8000, 5000, 4000, 55, 7, "8000", "5000", "7", "324"},
    {"rate truncates bytes per tick before the 18", 3, 0, 0, 17, 0, 18, 0, "0", "17", "0", "0"},
    {"negative counts print as the 32-bit fields do", 3, 0, -1, -1, 0, 1, -3, "4294967295", "4294967295", "-3",
     "4294967278"},
};

inline void load(XferControlBlock& a, const FieldCase& c) {
    a.state = c.state;
    a.search.found_size = c.found_size;
    a.file_length = c.file_length;
    a.byte_count = c.byte_count;
    a.start_offset = c.start_offset;
    a.elapsed_ticks = c.elapsed_ticks;
    a.error_count = c.error_count;
}

// `text(id)` reads a field of the window; `path` is the name the block holds.
template <typename Text>
void expect_fields(const FieldCase& c, Text text, const std::string& path) {
    EXPECT_EQ(text(1621), c.size);
    EXPECT_EQ(text(1617), path) << "the whole path";
    EXPECT_EQ(text(1618), c.bytes);
    EXPECT_EQ(text(1619), c.errors);
    EXPECT_EQ(text(1620), c.rate);
}

}  // namespace uitest
