// libFuzzer target: the ZMODEM receiver engine on a scripted port and the
// manual clock. The input is a list of records, each (ticks to advance, n,
// n bytes to deliver); after each record the engine is stepped until a step
// changes nothing. Checked after every input: nothing exists beside the
// receiving directory, nothing below it but plain files, and no file holds
// more than it held before plus the bytes the line delivered. Checked after
// every step: a file reported received whole holds its announced length, and
// a session in which a file was refused or came short never ends with 0.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datalink/test_port.h"
#include "rurida32.h"
#include "tests/support/progress.h"

namespace {

using rurida::test::same_apart_from_time;

constexpr std::int32_t PORT = 5;
constexpr std::uintmax_t EXISTING_SIZE = 100;
constexpr int MAX_STEPS_PER_RECORD = 400;

namespace fs = std::filesystem;

struct Paths {
    fs::path root;
    fs::path in;
};

const Paths& paths() {
    static const Paths p = [] {
        Paths made;
        made.root = fs::temp_directory_path() / ("zfuzz-" + std::to_string(getpid()));
        made.in = made.root / "in";
        return made;
    }();
    return p;
}

void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check_tree(std::size_t delivered) {
    const Paths& p = paths();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.root, ec)) {
        if (e.path().filename() != "in") fail("an entry beside the receiving directory");
    }
    for (const auto& e : fs::directory_iterator(p.in, ec)) {
        if (!e.is_regular_file() || e.is_symlink()) fail("something other than a plain file received");
        const std::uintmax_t before = e.path().filename() == "old" ? EXISTING_SIZE : 0;
        if (e.file_size() > before + delivered) fail("a file holds more than the line delivered");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dl_clock_manual(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Paths& p = paths();
    std::error_code ec;
    fs::remove_all(p.root, ec);
    fs::create_directories(p.in);
    {
        const std::string old(EXISTING_SIZE, 'o');
        FILE* f = std::fopen((p.in / "old").c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(old.data(), 1, old.size(), f);
            std::fclose(f);
        }
    }
    if (zedive::test::open_script_port(PORT) != DL_OK) fail("scripted port");
    XferControlBlock b{};
    const std::string dir = p.in.string() + "/";
    if (TransferFiles(XFER_OP_INIT, PORT, XFER_RECEIVE, XFER_PROTO_ZMODEM, dir.c_str(), &b) != 0) {
        fail("initialisation");
    }
    // The first byte picks the receive options.
    std::size_t pos = 0;
    if (size > 0) {
        const std::uint32_t options[] = {XF_RESUME, XF_OVERWRITE, XF_UNIQUE_NAME, 0};
        b.flags = (b.flags & ~XF_OPTIONS) | options[data[0] & 3];
        pos = 1;
    }
    std::size_t delivered = 0;
    int idle_rounds = 0;
    bool file_failed = false;
    while (b.status == XFER_RUNNING) {
        std::uint8_t ticks = 0;
        std::size_t n = 0;
        if (pos + 2 <= size) {
            ticks = data[pos];
            n = data[pos + 1];
            pos += 2;
            if (n > size - pos) n = size - pos;
            zedive::test::feed(PORT, data + pos, n);
            pos += n;
            delivered += n;
        } else {
            // Input used up: the timers run out and the retry limit ends it.
            ticks = 200;
            if (++idle_rounds > b.retry_limit + 3) fail("a silent line does not end the transfer");
        }
        dl_clock_advance(ticks);
        for (int i = 0; i < MAX_STEPS_PER_RECORD && b.status == XFER_RUNNING; ++i) {
            const XferControlBlock before = b;
            zelkxfer_getfiles(XFER_PROTO_ZMODEM, &b);
            (void)zedive::test::take_written(PORT);
            zedive::test::set_room(PORT, DL_TX_QUEUE_SIZE);
            if (b.status < 0 || b.status > 5) fail("status out of range");
            if (b.byte_count < 0) fail("negative file position");
            if (b.file_outcome != before.file_outcome) {
                if (b.file_outcome == XF_OUTCOME_REFUSED || b.file_outcome == XF_OUTCOME_SHORT) file_failed = true;
                if (b.file_outcome == XF_OUTCOME_DONE && b.file_length > 0 && b.byte_count < b.file_length) {
                    fail("a file short of its announced length reported whole");
                }
            }
            if (same_apart_from_time(before, b)) break;
        }
    }
    if (file_failed && b.status == XFER_COMPLETE) fail("a refused or short file in a session that ended with 0");
    TransferFiles(XFER_OP_CLOSE, PORT, XFER_RECEIVE, XFER_PROTO_ZMODEM, "", &b);
    dl_close(PORT);
    check_tree(delivered);
    return 0;
}
