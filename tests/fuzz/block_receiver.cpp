// Arbitrary line bytes for the block receiver, on the manual clock and a
// scripted port. Input: two setup bytes (protocol number; options and
// whether the name is a directory or an existing file), then records of
// (ticks to advance, count, count bytes). After each record the receiver is
// stepped until it can do nothing more.
//
// Checked at every step: the byte layer's and the engine's bounds; a file
// open for writing holds byte_count bytes less at most what its handle
// buffers, and byte_count never passes an announced length. Checked at the end: nothing exists outside the
// receiving directory, and the file already there survives unless the
// overwrite option was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "datalink/test_port.h"
#include "files/handle_registry.h"
#include "rurida32.h"
#include "xmodem/block_receiver.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t PORT = 7;
const std::string KEEP_CONTENT = "already here";

struct Scratch {
    std::string root, in;
    Scratch() {
        root = "/tmp/fuzz-block-receiver-" + std::to_string(getpid()) + "/";
        in = root + "in/";
        fs::remove_all(root);
        fs::create_directories(in);
        dl_clock_manual(1);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "block receiver invariant broken: %s\n", what);
    std::abort();
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void check_block(const XferControlBlock& b) {
    if (b.tx_count > b.tx_limit || b.tx_limit > 50) fail("transmit batch bounds");
    if (b.rx_index > b.rx_count || b.rx_count > 50) fail("receive batch bounds");
    if (b.status < 0 || b.status > 5) fail("status outside 0..5");
    if (b.state < 0 || b.state > 6) fail("state outside 0..6");
    if (b.state == 3 && (b.substate < 20 || b.substate > 27)) fail("substate outside 20..27");
    if (b.file_outcome > XF_OUTCOME_SHORT) fail("file outcome undefined");
    if (b.status == XFER_COMPLETE && b.exit_status != 0) fail("complete although a file failed");
    if (b.block_size > 1024) fail("block size");
    // block_len counts the data of the block being read, from its complement on.
    if (b.state == 3 && b.substate >= 23 && b.substate <= 25 &&
        (b.block_len < 0 || b.block_len > b.block_size || (b.substate > 23 && b.block_len != b.block_size))) {
        fail("data count outside the block");
    }
    if (std::memchr(b.file_name, 0, sizeof b.file_name) == nullptr) fail("file_name unterminated");
    if (b.file_handle != -1) {
        struct stat st {};
        if (fstat(b.file_handle, &st) != 0) fail("open file handle is not valid");
        // Written data wait in the handle's buffer.
        if (st.st_size > b.byte_count) fail("file longer than byte_count");
        if (static_cast<std::uint64_t>(b.byte_count - st.st_size) > rurida::files::HandleBuffer::BUFFER_SIZE) {
            fail("more unwritten than a handle buffers");
        }
        if (b.file_length > 0 && b.byte_count > b.file_length) fail("written past the announced length");
    }
}

std::uint64_t g_steps_with_progress = 0;

void settle(XferControlBlock& b, std::int32_t protocol) {
    for (int i = 0; i < 4000 && b.status == XFER_RUNNING; ++i) {
        const XferControlBlock before = b;
        rurida::xmodem::xmodem_getfiles(protocol, b);
        check_block(b);
        b.flags &= ~XF_FILE_DONE;
        (void)zedive::test::take_written(PORT);
        zedive::test::set_room(PORT, DL_TX_QUEUE_SIZE);
        if (std::memcmp(&before, &b, sizeof b) == 0) break;
        ++g_steps_with_progress;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    if (size < 2) return 0;
    // Any number: the receiver takes the undefined ones like 0.
    const std::int32_t protocol = data[0];
    const std::uint32_t options = static_cast<std::uint32_t>(data[1] & 0x07) << 21;
    const bool single = (data[1] & 0x08) != 0;

    for (const auto& e : fs::directory_iterator(scratch.root)) {
        if (e.path().filename() != "in") fs::remove_all(e.path());
    }
    for (const auto& e : fs::directory_iterator(scratch.in)) fs::remove_all(e.path());
    {
        std::ofstream keep(scratch.in + "keep.txt", std::ios::binary);
        keep << KEEP_CONTENT;
    }

    if (zedive::test::open_script_port(PORT) != DL_OK) fail("scripted port");
    XferControlBlock b{};
    const std::string name = single ? scratch.in + "keep.txt" : scratch.in;
    if (TransferFiles(XFER_OP_INIT, PORT, XFER_RECEIVE, protocol, name.c_str(), &b) != 0) {
        fail("initialisation");
    }
    b.flags = (b.flags & ~XF_OPTIONS) | options;

    settle(b, protocol);
    std::size_t at = 2;
    while (at + 2 <= size && b.status == XFER_RUNNING) {
        const std::int32_t ticks = data[at];
        const std::size_t count = data[at + 1];
        at += 2;
        const std::size_t n = count < size - at ? count : size - at;
        dl_clock_advance(ticks);
        zedive::test::feed(PORT, data + at, n);
        at += n;
        settle(b, protocol);
    }
    // Let every timeout run out so the transfer reaches its end.
    for (int i = 0; i < 40 && b.status == XFER_RUNNING; ++i) {
        dl_clock_advance(200);
        settle(b, protocol);
    }
    if (b.status == XFER_RUNNING) fail("still running after every timeout ran out");

    TransferFiles(XFER_OP_CLOSE, PORT, XFER_RECEIVE, protocol, "", &b);
    dl_close(PORT);

    for (const auto& e : fs::directory_iterator(scratch.root)) {
        if (e.path().filename() != "in") fail("something was created outside the receiving directory");
    }
    for (const auto& e : fs::recursive_directory_iterator(scratch.in)) {
        if (!e.is_regular_file()) fail("something other than a file was created");
    }
    if ((options & XF_OVERWRITE) == 0 && read_all(scratch.in + "keep.txt") != KEEP_CONTENT) {
        fail("an existing file was changed without the overwrite option");
    }
    return 0;
}
