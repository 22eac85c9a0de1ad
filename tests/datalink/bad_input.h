// Bad arguments to the data-link calls: the portable cases and the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace dltest {

// Ports of the bad-input test: A and B a cable with bytes waiting at both
// ends, FREE and UNKNOWN never opened.
inline constexpr std::int32_t BAD_A = 860;
inline constexpr std::int32_t BAD_B = 861;
inline constexpr std::int32_t BAD_FREE = 862;
inline constexpr std::int32_t BAD_UNKNOWN = 12345;

struct BadCase {
    const char* why;
    std::function<std::int32_t()> call;
    std::int32_t code;
};

// The host's ways of opening a port, called wrongly.
[[nodiscard]] std::vector<BadCase> host_bad_cases();

// A number that changes when the process leaves a descriptor or handle open.
[[nodiscard]] int open_handles();

}  // namespace dltest
