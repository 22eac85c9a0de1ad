// Helpers for the data-link tests: byte patterns and a pump that moves data
// both ways through two open ports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zedive32.h"

namespace dltest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes bytes(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes 1000-byte pieces until the port refuses one: the descriptor and the
// port's queue full. False on any other result, or if 4 MB all went in.
inline bool fill_until_refused(std::int32_t port) {
    const Bytes piece = pattern(1000, 3);
    for (int i = 0; i < 4000; ++i) {
        const std::int32_t rc = dl_write(port, 1000, piece.data());
        if (rc == DL_EQUEUEFULL) return true;
        if (rc != DL_OK) return false;
    }
    return false;
}

inline LinkStatus status_of(std::int32_t port, std::int32_t* rc = nullptr) {
    LinkStatus s{};
    const std::int32_t result = dl_status(port, &s);
    if (rc != nullptr) *rc = result;
    return s;
}

// One direction of a pump: what is left to send and what has arrived.
struct Flow {
    const Bytes* out;
    std::size_t sent = 0;
    Bytes in;
};

// Writes what the port's queue has room for and reads what is waiting,
// on both ports, until everything has arrived. `wait_ticks` is passed to
// dl_wait when a round moves nothing (0: advance the manual clock instead).
inline ::testing::AssertionResult pump(std::int32_t a, std::int32_t b, const Bytes& to_b,
                                       const Bytes& to_a, Bytes& got_b, Bytes& got_a,
                                       int wait_ticks, int max_rounds = 200000) {
    Flow flows[2] = {{&to_b, 0, {}}, {&to_a, 0, {}}};
    const std::int32_t ports[2] = {a, b};
    for (int round = 0; round < max_rounds; ++round) {
        if (flows[0].in.size() >= to_a.size() && flows[1].in.size() >= to_b.size() &&
            flows[0].sent == to_b.size() && flows[1].sent == to_a.size()) {
            got_b = flows[1].in;
            got_a = flows[0].in;
            return ::testing::AssertionSuccess();
        }
        bool moved = false;
        for (int side = 0; side < 2; ++side) {
            Flow& f = flows[side];
            std::int32_t rc = 0;
            LinkStatus s = status_of(ports[side], &rc);
            if (rc != DL_OK) return ::testing::AssertionFailure() << "dl_status " << rc;
            if (s.words[DL_STATUS_TX_QUEUE_SIZE] != DL_TX_QUEUE_SIZE) {
                return ::testing::AssertionFailure() << "queue size " << s.words[DL_STATUS_TX_QUEUE_SIZE];
            }
            const std::uint32_t room = DL_TX_QUEUE_SIZE - s.words[DL_STATUS_TX_WAITING];
            const std::size_t n = std::min<std::size_t>({room, f.out->size() - f.sent, 1000});
            if (n > 0) {
                rc = dl_write(ports[side], static_cast<std::int32_t>(n), f.out->data() + f.sent);
                if (rc != DL_OK) return ::testing::AssertionFailure() << "dl_write " << rc;
                f.sent += n;
                moved = true;
            }
            const std::uint32_t waiting = s.words[DL_STATUS_RX_WAITING];
            if (waiting > 0) {
                Flow& incoming = flows[side];
                const std::size_t old = incoming.in.size();
                incoming.in.resize(old + waiting);
                rc = dl_read(ports[side], static_cast<std::int32_t>(waiting), incoming.in.data() + old);
                if (rc != DL_OK) return ::testing::AssertionFailure() << "dl_read " << rc;
                moved = true;
            }
        }
        if (!moved) {
            if (wait_ticks > 0) {
                (void)dl_wait(a, wait_ticks);
            } else {
                dl_clock_advance(1);
            }
        }
    }
    return ::testing::AssertionFailure() << "not done after " << max_rounds << " rounds: "
                                         << flows[1].in.size() << "/" << to_b.size() << " and "
                                         << flows[0].in.size() << "/" << to_a.size();
}

// Sends `data` from b to a and takes it at a through dl_peek and dl_consume
// only (odd sizes, a one-byte dl_read between them now and then), checking
// that a piece shown stays as it was across a status query while more
// arrives, that the stream comes whole and in order, and that a consume of
// more than waits is refused. `split_seen`: a peek showed fewer bytes than
// were waiting. `wait_ticks` as for pump.
inline ::testing::AssertionResult peek_through(std::int32_t a, std::int32_t b, const Bytes& data,
                                               int wait_ticks, bool& split_seen, int max_rounds = 200000) {
    Bytes got;
    std::size_t sent = 0;
    for (int round = 0; got.size() < data.size(); ++round) {
        if (round == max_rounds) {
            return ::testing::AssertionFailure() << "not done after " << max_rounds << " rounds: " << got.size()
                                                 << "/" << data.size();
        }
        const std::uint32_t room = DL_TX_QUEUE_SIZE - status_of(b).words[DL_STATUS_TX_WAITING];
        const std::size_t n = std::min<std::size_t>({room, data.size() - sent, 1500});
        if (n > 0) {
            const std::int32_t rc = dl_write(b, static_cast<std::int32_t>(n), data.data() + sent);
            if (rc != DL_OK) return ::testing::AssertionFailure() << "dl_write " << rc;
            sent += n;
        }
        const std::uint8_t* bytes = nullptr;
        std::int32_t count = -1;
        if (const std::int32_t rc = dl_peek(a, &bytes, &count); rc != DL_OK) {
            return ::testing::AssertionFailure() << "dl_peek " << rc;
        }
        if (count == 0) {
            if (bytes != nullptr) return ::testing::AssertionFailure() << "nothing shown, but a pointer";
            if (n == 0 && wait_ticks > 0) (void)dl_wait(a, wait_ticks);
            if (n == 0 && wait_ticks == 0) dl_clock_advance(1);
            continue;
        }
        const Bytes shown(bytes, bytes + count);
        if (status_of(a).words[DL_STATUS_RX_WAITING] > static_cast<std::uint32_t>(count)) split_seen = true;
        if (Bytes(bytes, bytes + count) != shown) {
            return ::testing::AssertionFailure() << "the bytes shown moved under a status query";
        }
        const std::int32_t take = std::min(count, 777);
        if (const std::int32_t rc = dl_consume(a, take); rc != DL_OK) {
            return ::testing::AssertionFailure() << "dl_consume " << rc;
        }
        got.insert(got.end(), shown.begin(), shown.begin() + take);
        // A read goes on where the consume stopped.
        if (count > take && round % 3 == 0) {
            std::uint8_t one = 0;
            if (const std::int32_t rc = dl_read(a, 1, &one); rc != DL_OK) {
                return ::testing::AssertionFailure() << "dl_read " << rc;
            }
            got.push_back(one);
        }
    }
    if (got != data) return ::testing::AssertionFailure() << "the bytes shown were not the stream in order";
    if (const std::int32_t rc = dl_consume(a, 1); rc != DL_EUNDERRUN) {
        return ::testing::AssertionFailure() << "a consume with nothing waiting gave " << rc;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace dltest
