// The ZMODEM sender against the ZMODEM receiver on a clean null-modem cable:
// file sizes around the subpacket length, every byte value, batches with
// their names, lengths and dates, and receivers that cannot stream or check
// CRC-32 (their ZRINIT rewritten in flight).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/batch_cases.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

using zwire::Frame;

struct SizeCase {
    const char* why;
    std::size_t size;
};
const SizeCase kSizes[] = {
    {"empty: one empty ZCRCE subpacket", 0},
    {"one byte", 1},
    {"one short of the subpacket length", 1023},
    {"exactly one subpacket, which ends the frame", 1024},
    {"one past: a one-byte last subpacket", 1025},
    {"a few MiB", 3 * 1024 * 1024 + 17},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.why; }

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, FileArrivesIdenticalWithItsDate) {
    const SizeCase& c = GetParam();
    ScratchDir out("zsizes-out");
    ScratchDir in("zsizes-in");
    const std::string content = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
    write_file(out.file("data.bin"), content);
    ASSERT_TRUE(set_mtime(out.file("data.bin"), 774535840));  // 1994-07-18 12:50:40 UTC

    PairOptions o;
    o.send_name = out.file("data.bin");
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end()) << c.why;
    EXPECT_TRUE(p.both_complete()) << c.why;
    EXPECT_EQ(p.files_done(), 1) << c.why;
    EXPECT_TRUE(read_file(in.file("data.bin")) == content) << c.why;
    EXPECT_EQ(mtime_of(in.file("data.bin")), 774535840) << c.why;
    EXPECT_EQ(p.receiver().byte_count, static_cast<std::int32_t>(c.size)) << c.why;
    EXPECT_EQ(p.receiver().total_errors, 0) << c.why;
    EXPECT_EQ(p.sender().total_errors, 0) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Sizes, ::testing::ValuesIn(kSizes));

TEST(ZmodemPair, EscapedBytesAndTheirRunsSurvive) {
    ScratchDir out("zesc-out");
    ScratchDir in("zesc-in");
    // Runs of the bytes ZMODEM escapes or treats specially, back to back and
    // at subpacket boundaries.
    std::string content;
    for (int value : {0x18, 0x10, 0x11, 0x13, 0x91, 0x93, 0x7F, 0xFF, 0x90, 0x98, 0x2A, 0x0D, 0x8A}) {
        content.append(700, static_cast<char>(value));
    }
    content += pattern_bytes(5000, 3);
    write_file(out.file("esc.bin"), content);
    PairOptions o;
    o.send_name = out.file("esc.bin");
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_TRUE(p.both_complete());
    EXPECT_TRUE(read_file(in.file("esc.bin")) == content);
}

TEST(ZmodemPair, BatchKeepsNamesLengthsAndDates) {
    ScratchDir out("zbatch-out");
    ScratchDir in("zbatch-in");
    struct Item {
        std::string name;
        std::size_t size;
        time_t mtime;
    };
    const std::vector<Item> items = {
        {"a.txt", 0, 315532800},         // 1980-01-01, the first DOS instant
        {"b.bin", 4096, 978307198},      // 2000-12-31 23:59:58
        {"c.dat", 70001, 1700000000},
        {"d", 1, 825595200},
    };
    for (const Item& it : items) {
        write_file(out.file(it.name), pattern_bytes(it.size, static_cast<std::uint32_t>(it.size + 5)));
        ASSERT_TRUE(set_mtime(out.file(it.name), it.mtime));
    }
    PairOptions o;
    o.send_name = out.path() + "*";
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_TRUE(p.both_complete());
    EXPECT_EQ(p.files_done(), 4);
    for (const Item& it : items) {
        EXPECT_TRUE(read_file(in.file(it.name)) ==
                    pattern_bytes(it.size, static_cast<std::uint32_t>(it.size + 5)))
            << it.name;
        EXPECT_EQ(mtime_of(in.file(it.name)), it.mtime) << it.name;
    }
}

TEST(ZmodemPair, NoMatchingFileEndsCleanly) {
    ScratchDir out("znone-out");
    ScratchDir in("znone-in");
    PairOptions o;
    o.send_name = out.path() + "*.none";
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_TRUE(p.both_complete());
    EXPECT_EQ(p.files_done(), 0);
}

// What the far side writes right after its sender's "OO" (a shell's prompt)
// reaches the line in the same tick and is still in the receiver's port when
// the receive has ended.
TEST(ZmodemPair, OutputRightAfterTheClosingOsStaysInThePort) {
    ScratchDir out("zprompt-out");
    ScratchDir in("zprompt-in");
    write_file(out.file("f.txt"), "some text\n");
    PairOptions o;
    o.send_name = out.file("f.txt");
    o.receive_name = in.path();
    o.line = "latency=100";
    Pair p(o);
    for (int round = 0; round < 100000 && p.sender_status() == XFER_RUNNING; ++round) {
        if (!p.step()) dl_clock_advance(1);
    }
    ASSERT_EQ(p.sender_status(), XFER_COMPLETE) << describe(p.sender());
    ASSERT_EQ(p.receiver_status(), XFER_RUNNING) << "the receiver must still wait for the OO";
    const std::string prompt = "remote$ ";
    ASSERT_EQ(dl_write(o.sender_port, static_cast<std::int32_t>(prompt.size()), prompt.data()), DL_OK);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_EQ(p.receiver_status(), XFER_COMPLETE) << describe(p.receiver());
    EXPECT_EQ(read_file(in.file("f.txt")), "some text\n");
    LinkStatus st{};
    for (int tick = 0; tick < 10; ++tick) {
        ASSERT_EQ(dl_status(o.receiver_port, &st), DL_OK);
        if (st.words[DL_STATUS_RX_WAITING] >= prompt.size()) break;
        dl_clock_advance(1);
    }
    ASSERT_EQ(st.words[DL_STATUS_RX_WAITING], prompt.size());
    std::string left(prompt.size(), '\0');
    ASSERT_EQ(dl_read(o.receiver_port, static_cast<std::int32_t>(left.size()), left.data()), DL_OK);
    EXPECT_EQ(left, prompt);
}

// A file that shrinks while it is sent: both sides see it end short and end
// the batch with status 2 after the next file; the part received is the
// file's beginning, kept on disk.
TEST(ZmodemPair, AFileThatShrinksEndsShortOnBothSides) {
    if (host_enforces_sharing()) GTEST_SKIP() << "the sender's deny-write open keeps the file whole on this host";
    ScratchDir out("zshrink-out");
    ScratchDir in("zshrink-in");
    const std::string content = pattern_bytes(300000, 13);
    write_file(out.file("a-shrinks"), content);
    write_file(out.file("b-whole"), "whole");
    PairOptions o;
    o.send_name = out.path() + "*";
    o.receive_name = in.path();
    Pair p(o);
    bool truncated = false;
    for (int i = 0; i < 200000 && p.sender_status() == XFER_RUNNING; ++i) {
        if (!p.step()) dl_clock_advance(1);
        if (!truncated && p.receiver().byte_count > 20000 &&
            std::string(p.sender().file_name).find("a-shrinks") != std::string::npos) {
            std::filesystem::resize_file(out.file("a-shrinks"), 100000);
            truncated = true;
        }
        if (p.sender().file_outcome != XF_OUTCOME_NONE &&
            std::string(p.sender().file_name).find("a-shrinks") != std::string::npos) {
            EXPECT_EQ(p.sender().file_outcome, XF_OUTCOME_SHORT);
        }
    }
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_EQ(p.sender_status(), XFER_FILE_ERROR) << describe(p.sender());
    EXPECT_EQ(p.receiver_status(), XFER_FILE_ERROR) << describe(p.receiver());
    EXPECT_TRUE(read_file(in.file("a-shrinks")) == content.substr(0, 100000));
    EXPECT_EQ(read_file(in.file("b-whole")), "whole");
    EXPECT_EQ(p.files_done(), 1);
}

// What the sender puts on the line for a receiver that announces `zf0`.
struct CapabilityCase {
    const char* why;
    std::uint8_t zf0;
    char format;            // binary header and subpacket CRC: 'C' CRC-32, 'A' CRC-16
    std::uint8_t full_end;  // end of every full subpacket
};
const CapabilityCase kCapabilities[] = {
    {"0x27, our own: CRC-32, streaming", 0x27, 'C', zwire::ZCRCG},
    {"0x23: CRC-32, streaming", 0x23, 'C', zwire::ZCRCG},
    {"0x21: CRC-32, cannot overlap: ZCRCW each", 0x21, 'C', zwire::ZCRCW},
    {"0: CRC-16 binary headers, ZCRCW each", 0x00, 'A', zwire::ZCRCW},
};

void PrintTo(const CapabilityCase& c, std::ostream* os) { *os << c.why; }

class Capabilities : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(Capabilities, SenderFollowsTheReceiversZrinit) {
    const CapabilityCase& c = GetParam();
    ScratchDir out("zcap-out");
    ScratchDir in("zcap-in");
    const std::string content = pattern_bytes(5 * 1024 + 300, 9);
    write_file(out.file("f.bin"), content);
    Relayed r(out.file("f.bin"), in.path());
    ZrinitRewriter rewrite(c.zf0);
    r.to_sender = [&](zwire::Bytes& bytes) { rewrite(bytes); };
    ASSERT_TRUE(r.run_to_end()) << c.why;
    EXPECT_EQ(r.sender().status, XFER_COMPLETE) << c.why;
    EXPECT_EQ(r.receiver().status, XFER_COMPLETE) << c.why;
    EXPECT_TRUE(read_file(in.file("f.bin")) == content) << c.why;
    // No timeouts or repositionings: every subpacket met a receiver ready for it.
    EXPECT_EQ(r.receiver().total_errors, 0) << c.why;
    EXPECT_EQ(r.sender().total_errors + r.sender().error_count, 0) << c.why;

    int full = 0;
    int last = 0;
    for (const Frame& f : r.sender_wire().frames()) {
        EXPECT_TRUE(f.intact) << c.why << ": " << f.describe();
        if (f.kind == Frame::HEADER) {
            const bool binary = f.type == zwire::ZFILE || f.type == zwire::ZDATA;
            EXPECT_EQ(f.format, binary ? c.format : 'B') << c.why << ": " << f.describe();
        }
        if (f.kind != Frame::SUBPACKET || f.data.size() == 0 || f.data.size() > 1024) continue;
        if (f.data.size() == 1024) {
            ++full;
            EXPECT_EQ(f.end, c.full_end) << c.why;
        } else if (f.data[0] != 'f') {  // not the file information block
            ++last;
            EXPECT_EQ(f.end, zwire::ZCRCE) << c.why;
        }
    }
    EXPECT_EQ(full, 5) << c.why;
    EXPECT_EQ(last, 1) << c.why;
    if (c.full_end == zwire::ZCRCW) {
        // Every ZCRCW data subpacket was answered with a ZACK of the new position.
        int acks = 0;
        for (const std::string& h : r.receiver_wire().headers()) acks += h.rfind("ZACK ", 0) == 0;
        EXPECT_EQ(acks, 5) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Capabilities, ::testing::ValuesIn(kCapabilities));

// The whole exchange of a one-file transfer, header by header.
TEST(ZmodemPair, ExchangeOfAnEmptyFile) {
    ScratchDir out("zx-out");
    ScratchDir in("zx-in");
    write_file(out.file("e"), "");
    Relayed r(out.file("e"), in.path());
    ASSERT_TRUE(r.run_to_end());
    EXPECT_EQ(r.sender().status, XFER_COMPLETE);
    EXPECT_EQ(r.receiver().status, XFER_COMPLETE);
    const std::vector<std::string> sent = r.sender_wire().headers();
    const std::vector<std::string> answered = r.receiver_wire().headers();
    EXPECT_EQ(sent, (std::vector<std::string>{"ZRQINIT 0", "ZFILE 16777216", "ZDATA 0", "ZEOF 0", "ZFIN 0"}));
    // ZRINIT at the start and again for the ZRQINIT; the sender's purge before
    // ZFILE drops the second.
    EXPECT_EQ(answered, (std::vector<std::string>{"ZRINIT 654311424", "ZRINIT 654311424", "ZRPOS 0",
                                                  "ZRINIT 654311424", "ZFIN 0"}));
    // The ZFILE subpacket (ZCRCW) with the name and length 0, then one empty
    // ZCRCE subpacket.
    std::vector<Frame> subpackets;
    for (const Frame& f : r.sender_wire().frames()) {
        if (f.kind == Frame::SUBPACKET) subpackets.push_back(f);
    }
    ASSERT_EQ(subpackets.size(), 2u);
    EXPECT_EQ(subpackets[0].end, zwire::ZCRCW);
    ASSERT_GE(subpackets[0].data.size(), 4u);
    EXPECT_EQ(std::string(subpackets[0].data.begin(), subpackets[0].data.begin() + 4), std::string("e\0" "0 ", 4));
    EXPECT_EQ(subpackets[1].end, zwire::ZCRCE);
    EXPECT_TRUE(subpackets[1].data.empty());
    EXPECT_EQ(r.sender_wire().stray_o(), 2);  // "OO" after the receiver's ZFIN, and no more
}

// A file that ends with a full subpacket ends the frame with it: ZEOF
// follows at once, with no empty subpacket, and no ZACK is asked for there
// (the ZRINIT that answers ZEOF comes right behind). The same at a multiple
// of the window's ZACK spacing, where a ZCRCQ would be due. A file that grew
// past its announced length after that was read goes on to its new end
// (where the host lets it be written while it is sent).
TEST(ZmodemPair, AFileThatEndsWithAFullSubpacketEndsTheFrameThere) {
    const struct {
        const char* why;
        std::int32_t window;
        std::size_t grown;  // bytes appended once the first data are on their way
    } cases[] = {
        {"no window", 0, 0},
        {"a window whose ZACK spacing (2 KiB) divides the length", 16384, 0},
        {"grown by 100 bytes while it was sent", 16384, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir out("zfull-out");
        ScratchDir in("zfull-in");
        const std::string content = pattern_bytes(4096, 4);
        const std::string more = pattern_bytes(c.grown, 5);
        write_file(out.file("f.bin"), content);
        Relayed r(out.file("f.bin"), in.path());
        r.sender().send_window = c.window;
        bool tried = false;
        std::string added;  // what the file grew by
        r.to_receiver = [&](zwire::Bytes&) {
            if (tried || c.grown == 0 || r.sender().byte_count == 0) return;
            tried = true;
            // Windows refuses writers while the sender has the file open.
            std::ofstream grow(out.file("f.bin"), std::ios::binary | std::ios::app);
            grow.write(more.data(), static_cast<std::streamsize>(more.size()));
            grow.close();
            if (grow.good()) added = more;
        };
        ASSERT_TRUE(r.run_to_end());
        EXPECT_EQ(r.sender().status, XFER_COMPLETE);
        EXPECT_EQ(r.receiver().status, XFER_COMPLETE);
        EXPECT_TRUE(read_file(in.file("f.bin")) == content + added);
        const std::string end = std::to_string(content.size() + added.size());
        const std::vector<std::string> sent = r.sender_wire().headers();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "ZEOF " + end), 1);
        std::vector<Frame> data;
        for (const Frame& f : r.sender_wire().frames()) {
            if (f.kind == Frame::SUBPACKET && !(f.end == zwire::ZCRCW && f.data.size() != 1024)) data.push_back(f);
        }
        ASSERT_EQ(data.size(), added.empty() ? 4u : 5u);
        EXPECT_EQ(data.back().end, zwire::ZCRCE);
        EXPECT_EQ(data.back().data.size(), added.empty() ? 1024u : added.size());
        for (std::size_t i = 0; i + 1 < data.size(); ++i) EXPECT_NE(data[i].end, zwire::ZCRCE) << "subpacket " << i;
        // ZACKs only for the ZCRCQs before the end.
        for (const std::string& h : r.receiver_wire().headers()) EXPECT_NE(h, "ZACK " + end);
    }
}

// --- what every batch engine does alike (support/batch_cases.h) ----------------------

TEST(ZmodemPair, LongNamesSharingTheirBeginningBecomeTwoFiles) {
    expect_long_names_sharing_their_beginning_become_two_files(XFER_PROTO_ZMODEM);
}

// Times to the second through the ZFILE subpacket, odd ones too.
TEST(ZmodemTimes, OddAndEvenSecondsArriveExactly) { expect_pair_keeps_the_seconds(XFER_PROTO_ZMODEM); }

}  // namespace
}  // namespace rurida::test
