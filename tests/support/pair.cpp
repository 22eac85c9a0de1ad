#include "support/pair.h"

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rurida::test {

Pair::Pair(const PairOptions& options) : options_(options) {
    dl_clock_manual(1);
    EXPECT_EQ(dl_open_null_modem(options_.sender_port, options_.receiver_port, options_.line), DL_OK);
    const std::int32_t rx_protocol =
        options_.receive_protocol < 0 ? options_.protocol : options_.receive_protocol;
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, options_.sender_port, XFER_SEND, options_.protocol,
                            options_.send_name.c_str(), &tx_),
              0);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, options_.receiver_port, XFER_RECEIVE, rx_protocol,
                            options_.receive_name.c_str(), &rx_),
              0);
    rx_.flags = (rx_.flags & ~XF_OPTIONS) | options_.receive_options;
}

Pair::~Pair() {
    if (!closed_) {
        TransferFiles(XFER_OP_CLOSE, options_.sender_port, XFER_SEND, options_.protocol, "", &tx_);
        TransferFiles(XFER_OP_CLOSE, options_.receiver_port, XFER_RECEIVE, options_.protocol, "", &rx_);
    }
    dl_close(options_.sender_port);
    dl_close(options_.receiver_port);
    dl_clock_manual(0);
}

bool Pair::step() {
    const XferControlBlock tx_before = tx_;
    const XferControlBlock rx_before = rx_;
    const std::int32_t rx_protocol =
        options_.receive_protocol < 0 ? options_.protocol : options_.receive_protocol;
    if (tx_.status == XFER_RUNNING) zelkxfer_sendfiles(options_.protocol, &tx_);
    if (rx_.status == XFER_RUNNING) zelkxfer_getfiles(rx_protocol, &rx_);
    if (rx_.flags & XF_FILE_DONE) {
        rx_.flags &= ~XF_FILE_DONE;
        ++files_done_;
    }
    tx_.flags &= ~XF_FILE_DONE;
    return !same_apart_from_time(tx_before, tx_) || !same_apart_from_time(rx_before, rx_);
}

::testing::AssertionResult Pair::run_to_end(int max_rounds) {
    for (int round = 0; round < max_rounds; ++round) {
        if (tx_.status != XFER_RUNNING && rx_.status != XFER_RUNNING) {
            return ::testing::AssertionSuccess();
        }
        if (!step()) {
            dl_clock_advance(1);
            ++ticks_;
        }
    }
    return ::testing::AssertionFailure() << "still running after " << max_rounds
                                         << " rounds: sender " << describe(tx_) << ", receiver "
                                         << describe(rx_);
}

::testing::AssertionResult Pair::both_complete() const {
    if (tx_.status == XFER_COMPLETE && rx_.status == XFER_COMPLETE) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not both complete: sender " << describe(tx_) << ", receiver "
                                         << describe(rx_);
}

std::string describe(const XferControlBlock& b) {
    std::ostringstream out;
    out << "state " << b.state << "/" << b.substate << " status " << b.status << " byte_count "
        << b.byte_count << " errors " << b.error_count << " link_error " << b.link_error
        << " file \"" << b.file_name << "\"";
    return out.str();
}

ScratchDir::ScratchDir(const std::string& name) {
    path_ = "/tmp/rt" + std::to_string(getpid()) + "-" + name + "/";
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string pattern_bytes(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        // The first 256 bytes run through every value; the rest is pseudo-random.
        if (i < 256) {
            bytes[i] = static_cast<char>((i + seed) & 0xFF);
        } else {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = static_cast<char>(x >> 24);
        }
    }
    return bytes;
}

}  // namespace rurida::test
