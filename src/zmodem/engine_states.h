// State numbers of the ZMODEM sender and receiver with their names. They live
// in the control block's `state` (and the sender's `substate`), which
// applications read: the receiver stays below 40 so that the direction can be
// told from `state` alone. The header set-up of the frame transmitter enters
// ZS_SEND_HEADER or ZR_SEND_HEADER depending on XF_ZM_SENDER.
#pragma once

#include <cstdint>
#include <iterator>

namespace rurida::zmodem {

enum ZrState : std::int32_t {
    ZR_BEGIN = 0,        // start of the transfer
    ZR_FILE = 1,         // between files: counters reset
    ZR_SEND_ZRINIT = 6,  // set up ZRINIT
    ZR_SEND_HEADER = 7,  // send the header set up
    ZR_AWAIT = 8,        // receive a header or a subpacket and react
};

enum ZsState : std::int32_t {
    ZS_BEGIN = 40,        // start of the transfer
    ZS_RESET = 41,        // counters reset, then ZRQINIT
    ZS_SEND_DATA = 43,    // send the subpacket
    ZS_FILE_INFO = 44,    // build the file information block for ZFILE's subpacket
    ZS_SEND_HEADER = 45,  // send the header set up, then go to substate
    ZS_READ = 46,         // read the next subpacket from the file, choose its end
    ZS_FINISH = 48,       // end of the transfer
    ZS_REQUEST = 49,      // set up ZRQINIT
    ZS_AWAIT = 50,        // receive a header from the receiver and react
    ZS_START_DATA = 51,   // set up the subpacket frame
    ZS_ZDATA = 52,        // set up ZDATA at byte_count
    ZS_REDISPATCH = 53,   // react once more to the header in rx_header
};

static_assert(ZR_AWAIT < 40, "receiver states stay below the senders' range");
static_assert(ZS_BEGIN >= 40 && ZS_REDISPATCH == 53, "sender states are 40 to 53");

// Indexed by state; null where a number is not a state (2 to 5, 42, 47).
inline constexpr const char* ZR_STATE_NAMES[] = {
    "ZR_BEGIN", "ZR_FILE", nullptr, nullptr, nullptr, nullptr,
    "ZR_SEND_ZRINIT", "ZR_SEND_HEADER", "ZR_AWAIT"};
inline constexpr const char* ZS_STATE_NAMES[] = {
    "ZS_BEGIN",     "ZS_RESET", nullptr,     "ZS_SEND_DATA", "ZS_FILE_INFO",
    "ZS_SEND_HEADER", "ZS_READ", nullptr,     "ZS_FINISH",    "ZS_REQUEST",
    "ZS_AWAIT",     "ZS_START_DATA", "ZS_ZDATA", "ZS_REDISPATCH"};
static_assert(std::size(ZR_STATE_NAMES) == ZR_AWAIT - ZR_BEGIN + 1);
static_assert(std::size(ZS_STATE_NAMES) == ZS_REDISPATCH - ZS_BEGIN + 1);

// Name of a state of either ZMODEM engine, "?" for any other value.
[[nodiscard]] constexpr const char* zmodem_state_name(std::int32_t value) {
    const char* name = nullptr;
    if (value >= ZR_BEGIN && value <= ZR_AWAIT) name = ZR_STATE_NAMES[value - ZR_BEGIN];
    if (value >= ZS_BEGIN && value <= ZS_REDISPATCH) name = ZS_STATE_NAMES[value - ZS_BEGIN];
    return name != nullptr ? name : "?";
}

}  // namespace rurida::zmodem
