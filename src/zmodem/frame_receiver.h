#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::zmodem {

enum FrameResult : std::int32_t {
    ZRF_ERROR = -1,
    ZRF_HEADER = 0,
    ZRF_WAIT = 1,
    ZRF_CANCEL = 2,
    ZRF_BAD = 3,
    ZRF_OVERLONG = 4,
    ZRF_AFTER_FIN = 5,
    // 0x68..0x6B: a subpacket ended with ZCRCE, ZCRCG, ZCRCQ or ZCRCW.
};

// Decoding states, kept in rx_state. The numbers are fixed: the control block
// is shared with applications.
enum ZrxState : std::int32_t {
    ZRX_HUNT = 0,       // looking for ZPAD (or a CAN); everything else is discarded
    ZRX_FORMAT = 1,     // ZPAD ZDLE seen: format byte expected; a subpacket starts here
    ZRX_BIN16 = 2,      // body of a binary frame with CRC-16
    ZRX_BIN32 = 3,      // body of a binary frame with CRC-32
    ZRX_HEX = 4,        // digits of a hex header
    ZRX_HEX_CR = 10,    // hex header complete and correct: CR expected
    ZRX_HEX_END = 11,   // CR seen: the next byte ends the header
    ZRX_PAD = 88,       // ZPAD seen: more ZPAD or ZDLE expected
    ZRX_CAN_RUN = 90,   // counting a run of CAN bytes
    ZRX_RESYNC = 100,   // start over with the current byte
};

// "ZRX_HUNT" etc., "?" for any other value.
[[nodiscard]] const char* zrx_state_name(std::int32_t state);
// "ZRF_HEADER", "ZCRCW" etc., "?" for any other value.
[[nodiscard]] const char* frame_result_name(std::int32_t result);

// Decodes the next frame from the byte layer, incrementally across steps.
[[nodiscard]] std::int32_t zm_receive_frame(XferControlBlock& b);

// Line bytes still to come before the hex header being decoded ends ("**"
// ZDLE "B", fourteen digits, CR LF), less those fetched and not yet
// decoded: the whole header while none has begun, 0 inside a binary frame
// or a subpacket, whose ends the decoder cannot foresee. Never more than
// come: after a single "*" it counts the second as seen.
[[nodiscard]] std::int32_t hex_header_bytes_to_come(const XferControlBlock& b);
// A hex header has begun: its first bytes were decoded, the rest is on its way.
[[nodiscard]] bool hex_header_begun(const XferControlBlock& b);

// Line bytes at least still to come before a file's data and the ZEOF after
// them have all arrived, by the length its ZFILE announced: the data not yet
// decoded, the frame end, a CRC-16 and a binary header (the least they
// take). -1 when no length was announced or the data passed it.
[[nodiscard]] std::int32_t file_end_bytes_to_come(const XferControlBlock& b);

// The receiving side stamps each header it sends (in block_len, free in its
// block, with dl_clock_us once the header's last byte is queued) and notes
// the sender's answer to one: its wait for the "OO" after its own ZFIN
// grows to fit the round trip (at most a second). The wait lives in crc16;
// 0 there (a new session) waits the whole second.
void zm_stamp_header(XferControlBlock& b);
void zm_note_answer(XferControlBlock& b);

// Microseconds left of the receiving side's wait for the first "O" after its
// ZFIN (0: over); -1 when it is not in that wait.
[[nodiscard]] std::int32_t zm_after_fin_wait_left_us(const XferControlBlock& b);

}  // namespace rurida::zmodem
