// The block protocols (XMODEM family and YMODEM): control characters, block
// sizes, what each protocol number means to the two engines, and the state
// and substate numbers of the block receiver and sender with their names.
#pragma once

#include <cstdint>
#include <iterator>

#include "link/byte_layer.h"
#include "rurida32.h"
#include "xmodem/crc16.h"

namespace rurida::xmodem {

// Control characters, one byte each on the line.
inline constexpr std::uint8_t SOH = 0x01;  // block of 128 data bytes follows
inline constexpr std::uint8_t STX = 0x02;  // block of 1024 data bytes follows
inline constexpr std::uint8_t EOT = 0x04;  // end of the current file
inline constexpr std::uint8_t ACK = 0x06;
inline constexpr std::uint8_t NAK = 0x15;  // start: checksum; after a block: send it again
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t START_CRC = 'C';     // start: CRC-16, ACK after each block
inline constexpr std::uint8_t START_STREAM = 'G';  // start: CRC-16, streaming

inline constexpr std::int32_t SHORT_BLOCK = 128;
inline constexpr std::int32_t LONG_BLOCK = 1024;

// Block sender only: the last byte in reply to a block or EOT was CAN. The
// ZMODEM engines give the bit another meaning, as they do 0x20000.
inline constexpr std::uint32_t XF_TX_CAN_HEARD = XF_FRAME_NEW;

// --- what a protocol number means ---------------------------------------------

// Receiving side: 4 and 5 ask for streaming first; 7 never asks for CRC-16;
// every other number behaves like 0.
[[nodiscard]] constexpr bool receiver_streams(std::int32_t protocol) {
    return protocol == XFER_PROTO_XMODEM_1K_G || protocol == XFER_PROTO_YMODEM_G;
}
[[nodiscard]] constexpr bool receiver_checksum_only(std::int32_t protocol) {
    return protocol == XFER_PROTO_XMODEM;
}

// Sending side: only these numbers give a block size and a start byte.
[[nodiscard]] constexpr bool sender_protocol_known(std::int32_t protocol) {
    return (protocol >= XFER_PROTO_XMODEM_CRC && protocol <= XFER_PROTO_YMODEM_G) ||
           protocol == XFER_PROTO_XMODEM;
}
[[nodiscard]] constexpr bool sender_batch(std::int32_t protocol) {
    return protocol == XFER_PROTO_YMODEM || protocol == XFER_PROTO_YMODEM_G;
}
[[nodiscard]] constexpr std::int32_t sender_block_size(std::int32_t protocol) {
    return protocol == XFER_PROTO_XMODEM_CRC || protocol == XFER_PROTO_XMODEM ? SHORT_BLOCK
                                                                              : LONG_BLOCK;
}

// --- errors of one block ---------------------------------------------------------
// A noisy line that still carries answers (a damaged block arrives, a NAK is
// heard) is not a dead one: a 1K block at a bit error rate of 1e-4 is damaged
// more than half the time, and five bad copies in a row are then common. Such
// an answered error costs 1; silence for a whole receive timeout costs
// SILENCE_COST. A side goes on while the errors since the last accepted block
// cost no more than the budget, so retry_limit + 1 silences use it up as they
// always did, and a line that answers gets four times as many tries.
inline constexpr std::int32_t SILENCE_COST = 4;
[[nodiscard]] constexpr std::int64_t error_budget(std::int32_t retry_limit) {
    return std::int64_t{SILENCE_COST} * (std::int64_t{retry_limit} + 1);
}

// --- engine states ------------------------------------------------------------
// The numbers live in the control block's `state` and `substate`, which
// applications read: receivers stay below 40 so that the direction can be
// told from `state` alone.

enum RxState : std::int32_t {
    RX_BEGIN = 0,    // start of the transfer
    RX_FILE = 1,     // start of each file
    RX_REQUEST = 2,  // send the next start character
    RX_READ = 3,     // read and check the bytes of a block
    RX_ACCEPT = 4,   // acknowledge, create the file, write the block
    RX_RECOVER = 5,  // discard input until the line is quiet, then NAK
    RX_DRAIN = 6,    // after a file error: answer the sender's EOTs with CAN until it stops
};

enum RxSubstate : std::int32_t {
    RX_AWAIT_START = 20,       // SOH, STX, EOT or CAN
    RX_BLOCK_NUMBER = 21,
    RX_BLOCK_COMPLEMENT = 22,
    RX_DATA = 23,
    RX_CHECK_FIRST = 24,       // checksum byte or CRC high byte
    RX_CHECK_SECOND = 25,      // CRC low byte
    RX_SECOND_CAN = 26,        // a CAN at a block start: a second one cancels
    RX_EOT_AGAIN = 27,         // the first EOT was answered by NAK: the repeated one ends the file
};

enum TxState : std::int32_t {
    TX_BEGIN = 40,          // start of the transfer
    TX_FILE = 41,           // start of each file
    TX_AWAIT_REQUEST = 42,  // wait for the start character; find and open the file
    TX_BODY = 43,           // queue data and check bytes, one per step
    TX_HEADER_BLOCK = 44,   // build the header block (batch)
    TX_BLOCK_HEAD = 45,     // queue start byte, block number, complement
    TX_READ = 46,           // read the next block from the file
    TX_AWAIT_REPLY = 47,    // wait for ACK, NAK or the reply to a header block
    TX_EOT = 48,            // send EOT
};

enum TxSubstate : std::int32_t {
    TX_START_BYTE = 60,
    TX_NUMBER_BYTE = 61,
    TX_COMPLEMENT_BYTE = 62,
    TX_AFTER_BLOCK = 63,  // a block has been sent, or its check is being sent
    TX_AFTER_EOT = 64,
};

static_assert(RX_BEGIN == 0 && RX_DRAIN == 6, "receiver states are 0 to 6");
static_assert(RX_DRAIN < 40 && RX_EOT_AGAIN < 40, "receivers stay below the senders' range");
static_assert(TX_BEGIN >= 40 && TX_EOT == 48, "sender states are 40 to 48");
static_assert(TX_START_BYTE == 60 && TX_AFTER_EOT == 64, "sender substates are 60 to 64");

inline constexpr const char* RX_STATE_NAMES[] = {"RX_BEGIN",  "RX_FILE",    "RX_REQUEST", "RX_READ",
                                                 "RX_ACCEPT", "RX_RECOVER", "RX_DRAIN"};
inline constexpr const char* RX_SUBSTATE_NAMES[] = {
    "RX_AWAIT_START", "RX_BLOCK_NUMBER", "RX_BLOCK_COMPLEMENT",
    "RX_DATA",        "RX_CHECK_FIRST",  "RX_CHECK_SECOND", "RX_SECOND_CAN", "RX_EOT_AGAIN"};
inline constexpr const char* TX_STATE_NAMES[] = {
    "TX_BEGIN",      "TX_FILE", "TX_AWAIT_REQUEST", "TX_BODY", "TX_HEADER_BLOCK",
    "TX_BLOCK_HEAD", "TX_READ", "TX_AWAIT_REPLY",   "TX_EOT"};
inline constexpr const char* TX_SUBSTATE_NAMES[] = {"TX_START_BYTE", "TX_NUMBER_BYTE",
                                                    "TX_COMPLEMENT_BYTE", "TX_AFTER_BLOCK",
                                                    "TX_AFTER_EOT"};
static_assert(std::size(RX_STATE_NAMES) == RX_DRAIN - RX_BEGIN + 1);
static_assert(std::size(RX_SUBSTATE_NAMES) == RX_EOT_AGAIN - RX_AWAIT_START + 1);
static_assert(std::size(TX_STATE_NAMES) == TX_EOT - TX_BEGIN + 1);
static_assert(std::size(TX_SUBSTATE_NAMES) == TX_AFTER_EOT - TX_START_BYTE + 1);

// Name of a state or substate of either block engine ("?" for other values);
// the four ranges do not overlap.
[[nodiscard]] constexpr const char* state_name(std::int32_t value) {
    if (value >= RX_BEGIN && value <= RX_DRAIN) return RX_STATE_NAMES[value - RX_BEGIN];
    if (value >= RX_AWAIT_START && value <= RX_EOT_AGAIN) {
        return RX_SUBSTATE_NAMES[value - RX_AWAIT_START];
    }
    if (value >= TX_BEGIN && value <= TX_EOT) return TX_STATE_NAMES[value - TX_BEGIN];
    if (value >= TX_START_BYTE && value <= TX_AFTER_EOT) {
        return TX_SUBSTATE_NAMES[value - TX_START_BYTE];
    }
    return "?";
}

// --- what both engines do alike ------------------------------------------------

[[nodiscard]] inline bool flag(const XferControlBlock& b, std::uint32_t bit) { return (b.flags & bit) != 0; }

inline void close_file(XferControlBlock& b) { zelkxfer_gclose(&b); }

// A cancel is two CAN in a row: one alone may be a data byte or noise.
inline void cancel(XferControlBlock& b) {
    (void)link::xfer_send_now(b, CAN);
    (void)link::xfer_send_now(b, CAN);
}

// A state or substate this engine never sets: end instead of guessing.
inline void give_up(XferControlBlock& b) {
    b.status = XFER_GAVE_UP;
    close_file(b);
}

// A transfer starts with no errors, no outcome and only the caller's options.
inline void clear_transfer(XferControlBlock& b) {
    b.exit_status = 0;
    b.file_outcome = XF_OUTCOME_NONE;
    b.total_errors = 0;
    b.error_count = 0;
    b.error_level = 0;
    b.flags &= XF_OPTIONS;
}

// A file starts before block 1 with no file open, nothing counted and every
// request and retry still to come.
inline void clear_file_counts(XferControlBlock& b) {
    b.retry_count = 0;
    b.crc_requests = 0;
    b.stream_requests = 0;
    b.recovery_count = 0;
    b.block_number = 0;
    b.byte_count = 0;
    b.start_offset = 0;
    b.file_handle = -1;
}

// The check of a block starts with its first data byte.
inline void clear_block_check(XferControlBlock& b) {
    b.crc16 = 0;
    b.block_len = 0;
    b.checksum = 0;
    b.rx_checksum = 0;
}

// A byte from the line for a side that waits for it. The byte layer ends a
// get that had to refill its batch without handing out a byte; the block
// engines take the byte that refill brought in the same step, so that a
// block's last byte or an answer is acted on when it arrives, not one turn
// of the caller later. `get` is one of the byte layer's gets.
[[nodiscard]] inline int get_arrived_byte(int (*get)(XferControlBlock&, std::uint8_t&), XferControlBlock& b,
                                          std::uint8_t& byte) {
    const int got = get(b, byte);
    if (got != link::BYTE_LATER || link::rx_batch_held(b) == 0) return got;
    return get(b, byte);
}

// One control byte (an ACK, EOT) onto the line at once, as xfer_send_now
// sends it, but through a run: the port's room is the run's window, so no
// status query reads a dry receive buffer from the device first, a system
// call before the byte the peer waits for. BYTE_FAILED without room.
[[nodiscard]] inline int send_control(XferControlBlock& b, std::uint8_t byte) {
    link::TxRun run;
    if (run.open(b) != link::BYTE_DONE) return link::BYTE_FAILED;
    (void)run.put(byte);
    return run.commit(b);
}

// The running block check over `n` more data bytes: the 8-bit sum in
// checksum mode, else the CRC-16 register.
inline void check_run(bool checksum_mode, std::uint8_t& sum, std::uint16_t& crc, const std::uint8_t* data,
                      std::uint32_t n) {
    if (!checksum_mode) {
        crc = crc16_run(crc, data, n);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
}

}  // namespace rurida::xmodem
