// What became of each file reaches the progress callback of the blocking
// call, with the file's name, although the engine ends the file in the same
// step; and a file announced under the name of the one before starts anew
// when its outcome is cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/peer.h"
#include "support/pair.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kPort = 32;
constexpr std::int32_t kPeerPort = 33;

struct Seen {
    std::string name;
    std::uint8_t outcome;
    std::int32_t byte_count;
};
std::vector<Seen>* seen = nullptr;

std::int32_t RURIDA32_CALL outcome_callback(std::int32_t, const char*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              XferControlBlock* block) {
    const std::string name = block->file_name + std::string(block->file_name).rfind('/') + 1;
    if (seen->empty() || seen->back().outcome != block->file_outcome || seen->back().name != name) {
        seen->push_back({name, block->file_outcome, block->byte_count});
    }
    return 0;
}

TEST(DriverOutcomes, EveryFilesOutcomeIsReportedWithItsNameBothWays) {
    ScratchDir dir("driver-outcomes");
    fs::create_directories(dir.file("in/"));
    fs::create_directories(dir.file("out/"));
    write_file(dir.file("out/a.bin"), pattern_bytes(5000, 1));
    write_file(dir.file("out/b.bin"), pattern_bytes(3000, 2));
    // b.bin exists at the receiver: --skip-existing passes over it.
    write_file(dir.file("in/b.bin"), "kept");
    // Receive options for every block made from here on: none, so an
    // existing file is passed over.
    struct Options {
        Options() { EXPECT_EQ(SetXferParameters(0, 0), 0); }
        ~Options() { (void)SetXferParameters(0, static_cast<std::int32_t>(XF_RESUME)); }
    } skip_existing;
    for (const std::int32_t direction : {XFER_RECEIVE, XFER_SEND}) {
        SCOPED_TRACE(direction == XFER_RECEIVE ? "receiving" : "sending");
        std::vector<Seen> reports;
        seen = &reports;
        std::int32_t status = -1, peer_status = -1;
        if (direction == XFER_RECEIVE) {
            Peer peer(kPort, kPeerPort, XFER_SEND, XFER_PROTO_ZMODEM, dir.file("out/*.bin"));
            status = zelkxfer_sfiles(kPort, XFER_RECEIVE, XFER_PROTO_ZMODEM, dir.file("in/").c_str(), outcome_callback);
            peer_status = peer.finish();
            fs::remove(dir.file("in/a.bin"));
        } else {
            Peer peer(kPort, kPeerPort, XFER_RECEIVE, XFER_PROTO_ZMODEM, dir.file("in/"));
            status = zelkxfer_sfiles(kPort, XFER_SEND, XFER_PROTO_ZMODEM, dir.file("out/*.bin").c_str(), outcome_callback);
            peer_status = peer.finish();
        }
        seen = nullptr;
        EXPECT_EQ(status, XFER_COMPLETE);
        EXPECT_EQ(peer_status, XFER_COMPLETE);
        std::vector<std::pair<std::string, std::uint8_t>> ended;
        for (const Seen& s : reports) {
            if (s.outcome == XF_OUTCOME_NONE) continue;
            ended.emplace_back(s.name, s.outcome);
            if (s.outcome == XF_OUTCOME_DONE) {
                EXPECT_EQ(s.byte_count, 5000) << s.name;
            }
        }
        // The directory lists them in either order.
        std::sort(ended.begin(), ended.end());
        const std::vector<std::pair<std::string, std::uint8_t>> want = {{"a.bin", XF_OUTCOME_DONE},
                                                                        {"b.bin", XF_OUTCOME_SKIPPED}};
        EXPECT_EQ(ended, want);
    }
}

}  // namespace
}  // namespace rurida::test
