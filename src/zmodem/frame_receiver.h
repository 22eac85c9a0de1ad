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

// Decodes the next frame from the byte layer, incrementally across steps.
[[nodiscard]] std::int32_t zm_receive_frame(XferControlBlock& b);

}  // namespace rurida::zmodem
