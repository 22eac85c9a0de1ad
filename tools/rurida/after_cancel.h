// What the line brings after the user cancels a receive by XMODEM or
// YMODEM in a terminal session. The classic senders read our CAN bytes
// only between blocks and throw away what their input holds at times (a
// flush after each answer they read): one that missed the cancel sends its
// next block, and on the screen a block is binary noise that can leave the
// terminal inside an escape sequence that swallows the shell's output.
// Blocks that still come are dropped and answered with the cancel sequence
// again; everything else reaches the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rurida::tool {

class AfterCancel {
public:
    // The remote side sent by `protocol` (an XFER_PROTO_ number); `now_ms`
    // is when our cancel sequence went out, on any clock counting
    // milliseconds that the later calls share.
    AfterCancel(std::int32_t protocol, std::int64_t now_ms);

    // The bytes of the next read that are for the screen.
    [[nodiscard]] std::string feed(const std::uint8_t* data, std::size_t size, std::int64_t now_ms);
    // Bytes held back because they may begin a block, once the line has
    // been quiet long enough to say they do not.
    [[nodiscard]] std::string release_if_quiet(std::int64_t now_ms);
    // True when the cancel sequence should go out again now (the caller
    // sends it): a block or EOT came since the last one and the line has
    // been quiet since. A sender that took the cancel ends, and the remote
    // side's own output follows its last block: then nothing goes again,
    // since the CAN bytes would reach the shell.
    [[nodiscard]] bool cancel_due(std::int64_t now_ms);
    // False once the sender has cancelled too, or nothing of the protocol
    // has come for a while: the session passes bytes on unlooked-at again.
    [[nodiscard]] bool watching(std::int64_t now_ms) const;

    // Repeats of the cancel sequence at the most, and the quiet after a
    // block that makes one due: a sender waits about 10 seconds for our
    // answer, and a shell that took over prints its prompt well within this.
    static constexpr int kRepeats = 3;
    static constexpr std::int64_t kQuietMs = 2000;
    // The watch ends this long after the last cancel or block. A sender that
    // has its block unanswered sends it again after about 10 seconds.
    static constexpr std::int64_t kWatchMs = 15000;
    // A block whose bytes stop for this long is over (the sender flushed its
    // output); what comes next is looked at afresh.
    static constexpr std::int64_t kBrokenBlockMs = 1000;
    // Held bytes that may begin a block go to the screen after this much quiet.
    static constexpr std::int64_t kHoldMs = 100;

private:
    enum State { HUNT, DATA, CHECK, CANCELS };
    // One byte between blocks.
    void hunt(std::uint8_t byte, std::string& shown);
    void start_block(std::size_t length);
    // Moves on by one byte of a block; true when the block is complete.
    bool block_byte(std::uint8_t byte);

    int check_bytes_;  // 1: arithmetic checksum, 2: CRC-16, 0: either
    State state_ = HUNT;
    std::string held_;  // the start of what may be a block header
    std::size_t data_left_ = 0;
    std::uint8_t sum_ = 0;
    std::uint16_t crc_ = 0;  // the register over the data, then the CRC to expect
    int check_seen_ = 0;
    int cans_ = 0;
    bool sender_cancelled_ = false;
    bool unanswered_ = false;  // a block or EOT, and nothing after it
    int repeats_ = 0;
    std::int64_t last_protocol_ms_;  // the last cancel, block or EOT
    std::int64_t last_byte_ms_;
};

}  // namespace rurida::tool
