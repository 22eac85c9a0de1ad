// What the line brings after the user cancels a receive in a terminal
// session. The classic XMODEM and YMODEM senders read our CAN bytes
// only between blocks and throw away what their input holds at times (a
// flush after each answer they read): one that missed the cancel sends its
// next block, and on the screen a block is binary noise that can leave the
// terminal inside an escape sequence that swallows the shell's output.
// Blocks that still come are dropped and answered with the cancel sequence
// again; everything else reaches the screen.
//
// A ZMODEM sender streams: what it wrote before it read our cancel (a pty
// or modem buffer full, often more) comes as a run of subpackets, each
// ended by ZDLE, a frame end and its CRC, and the shell's output may follow
// the last at once. Whole subpackets are dropped; what follows the last is
// shown once the line pauses, or once it has run longer than a subpacket
// can without ending like one. (A last subpacket that the sender's flush cut
// short has no end to find: it shows, with the text behind it.)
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

    // Bytes dropped from a ZMODEM sender's stream.
    [[nodiscard]] std::size_t dropped() const { return dropped_; }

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
    // A pause this long ends the watch of a ZMODEM sender's stream.
    static constexpr std::int64_t kStreamGapMs = 300;
    // The most line bytes one subpacket takes: 8 KiB of data, each escaped.
    static constexpr std::size_t kLongestSubpacket = 2 * 8192 + 2 + 2 * 4;
    // A stream that goes on this long after a cancel and brings more than
    // any buffer on the way could hold comes from a sender that missed it.
    static constexpr std::size_t kStreamMissedBytes = 256 * 1024;

private:
    enum State { HUNT, DATA, CHECK, CANCELS };
    // One byte between blocks.
    void hunt(std::uint8_t byte, std::string& shown);
    void start_block(std::size_t length);
    // Moves on by one byte of a block; true when the block is complete.
    bool block_byte(std::uint8_t byte);

    // One byte of a ZMODEM sender's stream.
    void stream_byte(std::uint8_t byte, std::string& shown);

    bool stream_;      // ZMODEM: the sender streams subpackets, no blocks
    bool stream_over_ = false;
    bool after_zdle_ = false;
    int crc_left_ = 0;     // CRC bytes still to come after a frame end
    std::string pending_;  // since the last subpacket's end: data or text
    std::size_t dropped_ = 0;
    std::size_t dropped_since_cancel_ = 0;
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
