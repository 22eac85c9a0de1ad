// TransferFiles, the two step calls, SetXferParameters and zelkxfer_gclose:
// initialise, step and close a control block. No protocol logic lives here;
// a step runs one of the four engines and returns the status it left.
#include <cstring>

#include "files/selection.h"
#include "rurida32.h"
#include "transfer/defaults.h"
#include "transfer/memory.h"
#include "xmodem/block_receiver.h"
#include "xmodem/block_sender.h"
#include "zmodem/receiver.h"
#include "zmodem/sender.h"

namespace rurida::transfer {
namespace {

// A sender fills its buffer one block or subpacket at a time and never sends
// more than 1024 bytes in one. A receiver takes what the peer sends: ZMODEM
// senders of terminal programs send 8 KiB data subpackets whatever the
// receiver announces, so the receiving side holds one of those.
constexpr std::int32_t SEND_BUFFER_SIZE = 1024;
constexpr std::int32_t RECEIVE_BUFFER_SIZE = 8192;
constexpr std::size_t NAME_ROOM = sizeof(XferControlBlock{}.file_name);

[[nodiscard]] std::int32_t initialise(std::int32_t port, std::uint32_t direction,
                                      const char* name, XferControlBlock& b) {
    // A name that does not fit is refused before anything is allocated or
    // written, so file_name can never overflow.
    if (name == nullptr || std::strlen(name) >= NAME_ROOM) return -1;
    const bool sending = direction == XFER_SEND;
    const std::int32_t buffer_size = sending ? SEND_BUFFER_SIZE : RECEIVE_BUFFER_SIZE;
    void* buffer = allocate(static_cast<std::size_t>(buffer_size));
    if (buffer == nullptr) return XFER_NO_MEMORY;
    void* received_name = allocate(XFER_NAME_MAX + 1);
    if (received_name == nullptr) {
        (void)release(buffer);
        return XFER_NO_MEMORY;
    }
    b.buffer = static_cast<std::uint8_t*>(buffer);
    b.received_name = static_cast<char*>(received_name);
    text_copy(b.file_name, name);
    b.search_name = b.file_name;
    b.buffer_size = buffer_size;
    b.status = XFER_RUNNING;
    b.port = port;
    b.file_handle = -1;
    // A block reused for sending must not pass on a received file's date.
    b.file_date = 0;
    b.file_time = 0;
    b.state = sending ? 40 : 0;
    const DefaultIndex first = sending ? TX_FLAGS : RX_FLAGS;
    b.flags = static_cast<std::uint32_t>(default_value(first));
    b.retry_limit = default_value(static_cast<DefaultIndex>(first + 1));
    b.rx_timeout = default_value(static_cast<DefaultIndex>(first + 2));
    b.tx_timeout = default_value(static_cast<DefaultIndex>(first + 3));
    b.send_window = sending ? default_value(TX_WINDOW) : 0;
    return 0;
}

std::int32_t close_transfer(XferControlBlock& b) {
    if (b.file_handle != -1) {
        dos_close(b.file_handle);
        b.file_handle = -1;
    }
    // A send that stopped before its search ran out would keep a directory open.
    files::end_search(b.search);
    release(b.buffer);
    b.buffer = nullptr;
    release(b.received_name);
    b.received_name = nullptr;
    return 0;
}

}  // namespace

}  // namespace rurida::transfer

using namespace rurida;

extern "C" RURIDA32_API int32_t zelkxfer_getfiles(int32_t protocol,
                                                  XferControlBlock* block) noexcept {
    if (block == nullptr || block->buffer == nullptr) return -1;
    if (protocol == XFER_PROTO_ZMODEM) {
        zmodem::zmodem_getfiles(*block);
    } else {
        xmodem::xmodem_getfiles(protocol, *block);
    }
    return block->status;
}

extern "C" RURIDA32_API int32_t zelkxfer_sendfiles(int32_t protocol,
                                                   XferControlBlock* block) noexcept {
    if (block == nullptr || block->buffer == nullptr) return -1;
    if (protocol == XFER_PROTO_ZMODEM) {
        zmodem::zmodem_sendfiles(*block);
    } else {
        xmodem::xmodem_sendfiles(protocol, *block);
    }
    return block->status;
}

extern "C" RURIDA32_API int32_t TransferFiles(int32_t operation, int32_t port, uint32_t direction,
                                              int32_t protocol, const char* name,
                                              XferControlBlock* block) noexcept {
    if (block == nullptr) return -1;
    switch (operation) {
    case XFER_OP_INIT:
        return transfer::initialise(port, direction, name, *block);
    case XFER_OP_STEP:
        // Only the two defined directions step; any other leaves the block
        // untouched and still safe to close.
        if (direction == XFER_SEND) return zelkxfer_sendfiles(protocol, block);
        if (direction == XFER_RECEIVE) return zelkxfer_getfiles(protocol, block);
        return -1;
    case XFER_OP_CLOSE:
        return transfer::close_transfer(*block);
    default:
        return -1;
    }
}

extern "C" RURIDA32_API int32_t SetXferParameters(uint32_t index, int32_t value) noexcept {
    if (index >= transfer::DEFAULT_COUNT) return -1;
    transfer::set_default(static_cast<transfer::DefaultIndex>(index), value);
    return 0;
}

extern "C" RURIDA32_API int32_t zelkxfer_gclose(XferControlBlock* block) noexcept {
    if (block == nullptr || block->file_handle == -1) return 0;
    if (block->file_date != 0 || block->file_time != 0) {
        dos_setfdate(block->file_handle, block->file_date, block->file_time);
    }
    const int32_t result = dos_close(block->file_handle);
    block->file_handle = -1;
    return result;
}
