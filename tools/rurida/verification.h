// Comparing a received file with its source.
#pragma once

#include <cstdint>
#include <string>

namespace rurida::tool {

enum class Verdict {
    identical,
    padded,      // the source followed by padding of the last block (XMODEM): fine
    incomplete,  // a correct first part, shorter than the source
    missing,
    damaged,     // a byte differs, or more follows than padding explains
};

struct Verification {
    Verdict verdict = Verdict::missing;
    std::int64_t received_size = 0;
    std::int64_t first_difference = -1;  // damaged: position of the first differing byte
};

// allow_padding: the protocol carries no length, so up to one block of a
// single repeated pad byte (0x1A or 0) may follow the data.
[[nodiscard]] Verification verify_file(const std::string& source, const std::string& received, bool allow_padding);
[[nodiscard]] const char* verdict_text(Verdict v);

}  // namespace rurida::tool
