// Ports whose peer writes, for the tests of dl_wait: the host's own kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace dltest {

struct WakeCase {
    const char* why;
    std::function<void()> open;         // opens `port` with its peer
    std::function<void()> peer_writes;  // the peer sends one byte to `port`
    std::function<void()> close;
};

// The host's ports, opened as `port`.
[[nodiscard]] std::vector<WakeCase> host_wake_cases(std::int32_t port);

}  // namespace dltest
