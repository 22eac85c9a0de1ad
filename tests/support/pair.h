// Engine against engine in one thread: a sender and a receiver control block
// on the two ends of an in-memory null-modem cable, stepped in turn on the
// manual clock. When a round of steps changes nothing in either block the
// clock moves one tick, so timeouts pass as fast as the engines allow and no
// test sleeps.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "rurida32.h"
#include "support/progress.h"

namespace rurida::test {

struct PairOptions {
    std::int32_t protocol = XFER_PROTO_ZMODEM;
    std::int32_t receive_protocol = -1;  // -1: same as protocol
    std::string send_name;               // path or pattern
    std::string receive_name;            // directory (with final "/") or file
    const char* line = nullptr;          // line model of the cable, or null
    std::uint32_t receive_options = XF_RESUME;
    std::int32_t sender_port = 10;
    std::int32_t receiver_port = 11;
};

class Pair {
public:
    explicit Pair(const PairOptions& options);
    ~Pair();
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // One step of each side that is still running. True when either block changed.
    bool step();
    // Steps until both sides have ended, at most max_rounds rounds.
    ::testing::AssertionResult run_to_end(int max_rounds = 2000000);
    // Both sides ended with status 0; a failure describes both blocks.
    [[nodiscard]] ::testing::AssertionResult both_complete() const;

    XferControlBlock& sender() { return tx_; }
    XferControlBlock& receiver() { return rx_; }
    [[nodiscard]] std::int32_t sender_status() const { return tx_.status; }
    [[nodiscard]] std::int32_t receiver_status() const { return rx_.status; }
    [[nodiscard]] std::int32_t ticks_used() const { return ticks_; }
    // Files the receiver finished (XF_FILE_DONE seen), in order.
    [[nodiscard]] int files_done() const { return files_done_; }

private:
    PairOptions options_;
    XferControlBlock tx_{};
    XferControlBlock rx_{};
    bool closed_ = false;
    std::int32_t ticks_ = 0;
    int files_done_ = 0;
};

// "TX_AWAIT_REPLY(47)/..." style description of a block for failure messages.
std::string describe(const XferControlBlock& b);

// A scratch directory below the build tree, emptied at construction and
// removed at destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The directory path with a final "/".
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// The last-write time of a file in seconds since 1970 UTC, read and set
// through the host rather than the calls under test (host part); -1 / false
// when it cannot be.
long long mtime_of(const std::string& path);
[[nodiscard]] bool set_mtime(const std::string& path, long long seconds);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
// Deterministic content in which every byte value occurs.
std::string pattern_bytes(std::size_t length, std::uint32_t seed = 1);

// True where an open file's sharing mode is enforced (Windows): a file a
// sender opened deny-write cannot be shrunk or rewritten by anyone else.
[[nodiscard]] bool host_enforces_sharing();

// While it lives, files of this process cannot grow past `bytes`: a write
// beyond fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool active() const { return active_; }
    // False on a host that has no such limit (Windows).
    [[nodiscard]] static bool supported();

private:
    bool active_ = false;
    void (*old_handler_)(int) = nullptr;
    std::uint64_t old_soft_ = 0;
};

}  // namespace rurida::test
