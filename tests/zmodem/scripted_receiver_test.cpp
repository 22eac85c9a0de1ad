// The ZMODEM receiver against a sender the test plays on a scripted port:
// reaction-table rows, timeouts one tick either side, and hostile input from
// the line (names that climb out of the directory, wild positions, overlong
// subpackets, garbage between frames, endless repetition).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/handle_registry.h"
#include "harness.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

using namespace zwire;

constexpr std::int32_t PORT = 31;
constexpr const char* OUR_ZRINIT = "ZRINIT 654311424";

Bytes zfile(const std::string& name, std::int64_t length, std::uint8_t end = ZCRCW) {
    Bytes out = bin_header(ZFILE, zf0(1), true);
    append(out, subpacket(file_info(name, length, 774535840), end, true));
    return out;
}

Bytes zdata(std::uint32_t position, const Bytes& data, std::uint8_t end) {
    Bytes out = bin_header(ZDATA, position, true);
    append(out, subpacket(data, end, true));
    return out;
}

// ZDATA at 0 and the content in subpackets of 1024 bytes, the last ended
// with ZCRCE (an empty one for empty content).
Bytes zdata_all(const std::string& content) {
    Bytes out = bin_header(ZDATA, 0, true);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(1024, content.size() - at);
        const bool last = at + n == content.size();
        append(out, subpacket(bytes_of(content.substr(at, n)), last ? ZCRCE : ZCRCG, true));
        at += n;
    } while (at < content.size());
    return out;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScriptedReceiver : public ::testing::Test {
protected:
    ScriptedReceiver() : root_("zsr-root") {
        std::filesystem::create_directories(root_.file("in"));
        dir_ = root_.file("in/");
    }
    // Runs the receiver to its first ZRINIT.
    void start(Scripted& s) { ASSERT_EQ(s.next_header(), OUR_ZRINIT); }

    ScratchDir root_;
    std::string dir_;
};

TEST_F(ScriptedReceiver, WholeFileWithZcrcqAndZcrcw) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("f", 3000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    const Bytes a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
    // ZCRCQ: written, acknowledged, and the next subpacket needs no ZDATA.
    s.send(zdata(0, a, ZCRCQ));
    EXPECT_EQ(s.next_header(), "ZACK 1000");
    s.send(subpacket(b, ZCRCW, true));
    EXPECT_EQ(s.next_header(), "ZACK 2000");
    s.send(zdata(2000, c, ZCRCE));
    s.run();
    // ZFIN while a file is open is ignored; a ZEOF short of the data asks for them.
    s.send(hex_header(ZFIN, 0));
    s.run();
    EXPECT_TRUE(s.new_headers().empty());
    s.send(hex_header(ZEOF, 2500));
    EXPECT_EQ(s.next_header(), "ZRPOS 3000");
    EXPECT_NE(s.block().file_handle, -1);
    s.send(hex_header(ZEOF, 3000));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(s.block().file_handle, -1);
    s.send(hex_header(ZFIN, 0));
    EXPECT_EQ(s.next_header(), "ZFIN 0");
    s.send(bytes_of("OO"));
    s.run();
    EXPECT_EQ(s.status(), XFER_COMPLETE);
    EXPECT_EQ(read_file(dir_ + "f"), std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
    EXPECT_EQ(s.block().block_number, 3);
}

// ZCRCG subpackets already held at the port are taken in the step that
// finds them, as far as they are whole; one still arriving waits for its
// bytes, and its damage is answered as always.
TEST_F(ScriptedReceiver, HeldSubpacketsGoOnInOneStep) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("f", 4000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    const Bytes a(1000, 'a'), b(1000, 'b'), c(1000, 'c'), d(1000, 'd');
    Bytes held = zdata(0, a, ZCRCG);
    append(held, subpacket(b, ZCRCG, true));
    append(held, subpacket(c, ZCRCG, true));
    const Bytes last = subpacket(d, ZCRCE, true);
    append(held, Bytes(last.begin(), last.begin() + 500));
    s.send(held);
    int steps = 0;
    while (s.block().byte_count == 0 && steps < 5) {
        s.step();
        ++steps;
    }
    EXPECT_EQ(s.block().byte_count, 3000) << "after " << steps << " steps";
    s.step();
    EXPECT_EQ(s.block().byte_count, 3000) << "half a subpacket is not taken";
    Bytes rest(last.begin() + 500, last.end());
    rest[100] ^= 0x01;  // the fourth subpacket arrives damaged
    s.send(rest);
    EXPECT_EQ(s.next_header(), "ZRPOS 3000");
    s.send(zdata(3000, d, ZCRCE));
    s.send(hex_header(ZEOF, 4000));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + "f"), std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') +
                                         std::string(1000, 'd'));
}

// Data wait in the file's buffer; a disk that refuses them when it fills, in
// the middle of the file, ends the transfer there as a file error with the
// cancel sequence. The count stays that of the subpackets taken before the
// one whose write failed, and the file holds only a beginning of the data.
TEST_F(ScriptedReceiver, DataTheDiskRefusesInTheMiddleAreAFileError) {
    if (!rurida::test::FileSizeLimit::supported()) GTEST_SKIP() << "this host has no file size limit";
    constexpr std::size_t BUFFERED = rurida::files::HandleBuffer::BUFFER_SIZE;
    const std::string content = pattern_bytes(3 * BUFFERED, 21);
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("big", static_cast<std::int64_t>(content.size())));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    {
        const rurida::test::FileSizeLimit limit(2000);
        ASSERT_TRUE(limit.active());
        s.send(zdata_all(content));
        s.run();
    }
    EXPECT_EQ(s.status(), XFER_FILE_ERROR);
    EXPECT_EQ(s.block().byte_count, static_cast<std::int32_t>(BUFFERED)) << "the subpackets the buffer took";
    EXPECT_EQ(s.block().file_handle, -1);
    EXPECT_TRUE(s.new_headers().empty()) << "nothing acknowledged";
    const Bytes line = s.take();
    ASSERT_GE(line.size(), 5u);
    EXPECT_EQ(Bytes(line.end() - 5, line.end()), Bytes(5, 0x18)) << "the cancel sequence ends the line";
    const std::string stored = read_file(dir_ + "big");
    EXPECT_LE(stored.size(), 2000u);
    EXPECT_EQ(stored, content.substr(0, stored.size()));
}

// The last data reach the disk when the file is closed at ZEOF. A disk that
// refuses them there (here the process's file size limit) ends the transfer
// as a file error with the cancel sequence: no ZRINIT, no file reported done.
TEST_F(ScriptedReceiver, DataTheDiskRefusesAtTheCloseAreAFileError) {
    if (!rurida::test::FileSizeLimit::supported()) GTEST_SKIP() << "this host has no file size limit";
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("big", 3000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    {
        const rurida::test::FileSizeLimit limit(2000);
        ASSERT_TRUE(limit.active());
        s.send(zdata(0, Bytes(1000, 'b'), ZCRCG));
        s.send(subpacket(Bytes(1000, 'b'), ZCRCG, true));
        s.send(subpacket(Bytes(1000, 'b'), ZCRCE, true));
        s.send(hex_header(ZEOF, 3000));
        s.run();
    }
    EXPECT_EQ(s.status(), XFER_FILE_ERROR);
    EXPECT_EQ(s.block().flags & XF_FILE_DONE, 0u);
    EXPECT_EQ(s.block().file_handle, -1);
    EXPECT_TRUE(s.new_headers().empty()) << "no ZRINIT for a file that is not complete";
    const Bytes line = s.take();
    ASSERT_GE(line.size(), 5u);
    EXPECT_EQ(Bytes(line.end() - 5, line.end()), Bytes(5, 0x18)) << "the cancel sequence ends the line";
}

TEST_F(ScriptedReceiver, ZsinitZfreecntAndIgnoredHeaders) {
    Scripted s(false, dir_, PORT);
    start(s);
    Bytes zsinit = bin_header(ZSINIT, 0, true);
    append(zsinit, subpacket(bytes_of("attn"), ZCRCW, true));
    s.send(zsinit);
    EXPECT_EQ(s.next_header(), "ZACK 0");
    // A ZSINIT sent as a hex header is followed by a CRC-16 subpacket.
    Bytes hex_zsinit = hex_header(ZSINIT, zf0(0x40));
    append(hex_zsinit, subpacket(Bytes{0}, ZCRCW, false));
    s.send(hex_zsinit);
    EXPECT_EQ(s.next_header(), "ZACK 0");
    s.send(hex_header(ZFREECNT, 0));
    EXPECT_EQ(s.next_header(), "ZACK 2147483647");
    for (int type : std::vector<int>{ZRINIT, ZACK, ZSKIP, ZABORT, ZRPOS, ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, 30}) {
        s.send(hex_header(static_cast<std::uint8_t>(type), 5));
        s.run();
        EXPECT_TRUE(s.new_headers().empty()) << type_name(static_cast<std::uint8_t>(type));
        EXPECT_EQ(s.status(), XFER_RUNNING) << type_name(static_cast<std::uint8_t>(type));
    }
}

// A ZNAK says the sender got our last header damaged: it goes out again.
TEST_F(ScriptedReceiver, ZnakRepeatsTheLastHeader) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(hex_header(ZNAK, 0));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    s.send(zfile("n", 100));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(hex_header(ZNAK, 0));
    EXPECT_EQ(s.next_header(), "ZRPOS 0");
    // The header that decides how a failure is answered is still the ZFILE's
    // file: a timeout asks for the data.
    s.advance(s.block().rx_timeout);
    EXPECT_EQ(s.new_headers(), (std::vector<std::string>{"ZRPOS 0"}));
    // Nothing but ZNAK ends within the retry limit.
    int naks = 0;
    while (s.status() == XFER_RUNNING && naks < 50) {
        s.send(hex_header(ZNAK, 0));
        s.run();
        ++naks;
    }
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    EXPECT_LE(naks, s.block().retry_limit + 1);
}

// A stale ZDATA or ZEOF that follows our own ZRPOS is not answered a second
// time (the sender would restart twice), but still counts against the limit.
TEST_F(ScriptedReceiver, StaleFramesAfterZrposAreNotAnsweredTwice) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("s", 5000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zdata(0, Bytes(1024, 'a'), ZCRCG));
    s.run();
    s.send(zdata(3072, Bytes(8, 'b'), ZCRCE));
    EXPECT_EQ(s.next_header(), "ZRPOS 1024");
    s.send(hex_header(ZEOF, 5000));
    s.send(zdata(4096, Bytes(8, 'c'), ZCRCE));
    s.run();
    EXPECT_TRUE(s.new_headers().empty());
    EXPECT_EQ(s.block().retry_count, 3);
    s.send(zdata(1024, Bytes(1024, 'd'), ZCRCW));
    EXPECT_EQ(s.next_header(), "ZACK 2048");
    EXPECT_EQ(s.block().retry_count, 0);
    // Received data reach the file by its close at the latest.
    s.send(hex_header(ZEOF, 2048));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + "s"), std::string(1024, 'a') + std::string(1024, 'd'));
}

// A ZFILE repeated while its file is open is answered with the position
// again only when the data do not follow soon: the sender may have purged
// our answer, but mostly the repeat crossed it (a second ZRINIT of ours made
// the sender send ZFILE again), and a second ZRPOS would restart its stream.
TEST_F(ScriptedReceiver, RepeatedZfileIsAnsweredAgainWhenNoDataFollow) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("r", 1000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    const std::int32_t answer_ticks = 9;
    s.send(zfile("r", 1000));
    EXPECT_EQ(s.next_header(answer_ticks - 1), "(none)") << "the answer may still be on its way";
    EXPECT_EQ(s.next_header(1), "ZRPOS 0") << "no data came: it was lost";
    s.send(zdata(0, Bytes(1000, 'r'), ZCRCE));
    s.send(hex_header(ZEOF, 1000));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + "r"), std::string(1000, 'r'));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"r"}));
}

// The repeat names the file by the sender's name again; the file open under
// a unique name keeps that name, which the application reads to find it.
TEST_F(ScriptedReceiver, RepeatedZfileKeepsTheUniqueNameOfTheOpenFile) {
    write_file(dir_ + "rr", "old");
    Scripted s(false, dir_, PORT);
    s.block().flags = (s.block().flags & ~XF_OPTIONS) | XF_UNIQUE_NAME;
    start(s);
    s.send(zfile("rr", 1000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    EXPECT_EQ(std::string(s.block().file_name), dir_ + "r#");
    s.send(zfile("rr", 1000));
    s.send(zdata(0, Bytes(1000, 'r'), ZCRCE));
    s.send(hex_header(ZEOF, 1000));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(std::string(s.block().file_name), dir_ + "r#");
    EXPECT_EQ(read_file(dir_ + "rr"), "old");
    EXPECT_EQ(read_file(dir_ + "r#"), std::string(1000, 'r'));
}

TEST_F(ScriptedReceiver, RepeatedZfileCrossingTheDataGetsNoSecondAnswer) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("x", 3000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zfile("x", 3000));
    s.run();
    s.send(zdata(0, Bytes(1024, 'x'), ZCRCG));
    EXPECT_EQ(s.next_header(12), "(none)") << "a second ZRPOS 0 would restart the stream";
    s.send(subpacket(Bytes(1024, 'y'), ZCRCG, true));
    s.send(subpacket(Bytes(952, 'y'), ZCRCE, true));
    s.send(hex_header(ZEOF, 3000));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + "x"), std::string(1024, 'x') + std::string(1976, 'y'));
}

// A sender that missed the ZRPOS streams on without a new ZDATA. Its bytes
// keep arriving, so only the time since the request tells: after the receive
// timeout the ZRPOS goes out again, counted as a failure; one tick short,
// nothing. A sender that never listens ends within the retry limit.
TEST_F(ScriptedReceiver, ZrposIgnoredWhileDataFlowIsAskedAgain) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("m", 900000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zdata(0, Bytes(1024, 'a'), ZCRCG));
    Bytes damaged = subpacket(Bytes(1024, 'b'), ZCRCG, true);
    damaged[100] ^= 0x01;
    s.send(damaged);
    ASSERT_EQ(s.next_header(), "ZRPOS 1024");
    const std::int32_t timeout = s.block().rx_timeout;
    const std::int32_t failures = s.block().retry_count;  // the damaged subpacket
    const Bytes more = subpacket(Bytes(600, 'c'), ZCRCG, true);
    auto stream_for = [&](std::int32_t ticks) {
        for (std::int32_t t = 0; t < ticks; ++t) {
            s.send(more);
            s.advance(1);
        }
    };
    stream_for(timeout - 1);
    EXPECT_TRUE(s.new_headers().empty());
    EXPECT_EQ(s.block().retry_count, failures);
    stream_for(1);
    EXPECT_EQ(s.new_headers(), (std::vector<std::string>{"ZRPOS 1024"}));
    EXPECT_EQ(s.block().retry_count, failures + 1);
    for (int round = 2; round <= 5 && s.status() == XFER_RUNNING; ++round) stream_for(timeout);
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    EXPECT_EQ(read_file(dir_ + "m"), std::string(1024, 'a'));
}

// Timeouts before any header: each one brings ZRINIT again, the fifth in a
// row ends with status 3 and the cancel sequence. One tick short, nothing.
TEST_F(ScriptedReceiver, TimeoutsBeforeTheFirstHeader) {
    Scripted s(false, dir_, PORT);
    start(s);
    const std::int32_t timeout = s.block().rx_timeout;
    for (int round = 1; round <= 4; ++round) {
        s.advance(timeout - 1);
        EXPECT_TRUE(s.new_headers().empty()) << round;
        s.advance(1);
        EXPECT_EQ(s.new_headers(), (std::vector<std::string>{OUR_ZRINIT})) << round;
    }
    (void)s.take();
    s.advance(timeout - 1);
    EXPECT_EQ(s.status(), XFER_RUNNING);
    s.advance(1);
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    const Bytes tail = s.take();
    EXPECT_GE(std::count(tail.begin(), tail.end(), CAN), 10);
}

// Two CANs in a row: a headers' ZDLE is a lone one.
bool has_can_run(const Bytes& written) {
    const Bytes run{CAN, CAN};
    return std::search(written.begin(), written.end(), run.begin(), run.end()) != written.end();
}

// Once a whole file has been confirmed and the sender's ZFIN answered, the
// session has succeeded whatever follows: a sender that exits without its
// "OO" reaching us (it flushed it away), one that hangs up, and one that
// repeats its ZFIN because our answer reached it damaged all end with status
// 0, the file whole and no cancel sequence. On a line whose round trip
// takes half a second, a repeat within the second after our ZFIN is answered
// with ZFIN again; silence ends the session a second after our last ZFIN.
TEST_F(ScriptedReceiver, EndAfterOurZfin) {
    const std::string content(3000, 'z');
    const std::int32_t second = DL_TICKS_PER_SECOND;
    struct Case {
        const char* why;
        std::vector<std::pair<std::int32_t, Bytes>> after_fin;  // ticks waited, then bytes sent
        int zfins_more;          // our further ZFIN answers
        std::int32_t end_ticks;  // ticks after our last ZFIN when the session ends
    };
    const Case cases[] = {
        {"OO", {{0, bytes_of("OO")}}, 0, 0},
        {"no OO", {}, 0, second},
        {"a single O", {{0, bytes_of("O")}}, 0, 3},
        {"ZFIN repeated at once, then OO", {{0, hex_header(ZFIN, 0)}, {0, bytes_of("OO")}}, 1, 0},
        {"ZFIN repeated late in the second, then nothing", {{second - 1, hex_header(ZFIN, 0)}}, 1, second},
        {"ZNAK, then nothing", {{2, hex_header(ZNAK, 0)}}, 1, second},
        {"a damaged ZFIN, then nothing", {{1, bytes_of("**\x18" "B0800000000022e\r\x8a")}}, 1, second},
        {"half a ZFIN, then nothing", {{0, bytes_of("**\x18" "B08000")}}, 0, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        Scripted s(false, dir_, PORT);
        start(s);
        s.send(zfile("whole", static_cast<std::int64_t>(content.size())));
        ASSERT_EQ(s.next_header(), "ZRPOS 0");
        s.send(zdata_all(content));
        s.send(hex_header(ZEOF, static_cast<std::uint32_t>(content.size())));
        ASSERT_EQ(s.next_header(), OUR_ZRINIT);
        s.advance(second / 2);
        s.send(hex_header(ZFIN, 0));
        ASSERT_EQ(s.next_header(), "ZFIN 0");
        for (const auto& [ticks, bytes] : c.after_fin) {
            if (ticks > 0) s.advance(ticks);
            ASSERT_EQ(s.status(), XFER_RUNNING);
            s.send(bytes);
            s.run();
        }
        EXPECT_EQ(s.new_headers(), std::vector<std::string>(static_cast<std::size_t>(c.zfins_more), "ZFIN 0"));
        if (c.end_ticks > 0) {
            s.advance(c.end_ticks - 1);
            EXPECT_EQ(s.status(), XFER_RUNNING) << "one tick early";
            s.advance(1);
        }
        EXPECT_EQ(s.status(), XFER_COMPLETE);
        EXPECT_FALSE(has_can_run(s.take())) << "no cancel sequence";
        EXPECT_EQ(read_file(dir_ + "whole"), content);
    }
}

// The wait after our ZFIN fits the line: twice the longest round trip seen
// (our ZRINIT to the ZFILE or the ZFIN, our ZRPOS to the file's first data)
// and 2 ms, at most a second; the manual clock's tick is 55,555 us.
// The "OO" ends the session at once whatever the wait, and a ZFIN repeated
// within it is answered again.
TEST_F(ScriptedReceiver, WaitAfterOurZfinFitsTheRoundTrip) {
    const std::string content(2000, 'r');
    struct Case {
        const char* why;
        std::int32_t zfile_ticks, zdata_ticks, zfin_ticks;  // each answer this late
        std::int32_t wait;                                  // ticks after our ZFIN
    };
    const Case cases[] = {
        {"every answer within the tick: 2 ms, over at the next tick", 0, 0, 0, 1},
        {"the ZFIN 3 ticks after our ZRINIT: 335 ms", 0, 0, 3, 7},
        {"the first data 2 ticks after our ZRPOS: 224 ms", 0, 2, 0, 5},
        {"the longest counts: the ZFILE 4 ticks late, the rest at once: 446 ms", 4, 0, 1, 9},
        {"a round trip of 12 ticks: the second", 0, 0, 12, DL_TICKS_PER_SECOND},
    };
    for (const Case& c : cases) {
        for (const int ending : {0, 1, 2}) {  // silence, "OO", a repeated ZFIN and silence
            SCOPED_TRACE(std::string(c.why) + (ending == 0 ? ", silence" : ending == 1 ? ", OO" : ", ZFIN again"));
            std::filesystem::remove_all(dir_);
            std::filesystem::create_directories(dir_);
            Scripted s(false, dir_, PORT);
            start(s);
            s.advance(c.zfile_ticks);
            s.send(zfile("fit", static_cast<std::int64_t>(content.size())));
            ASSERT_EQ(s.next_header(), "ZRPOS 0");
            s.advance(c.zdata_ticks);
            s.send(zdata_all(content));
            s.send(hex_header(ZEOF, static_cast<std::uint32_t>(content.size())));
            ASSERT_EQ(s.next_header(), OUR_ZRINIT);
            s.advance(c.zfin_ticks);
            s.send(hex_header(ZFIN, 0));
            ASSERT_EQ(s.next_header(), "ZFIN 0");
            if (ending == 1) {
                s.send(bytes_of("OO"));
                s.run();
            } else {
                if (ending == 2) {
                    s.advance(c.wait - 1);
                    s.send(hex_header(ZFIN, 0));
                    ASSERT_EQ(s.next_header(), "ZFIN 0") << "a repeat within the wait is answered";
                }
                s.advance(c.wait - 1);
                EXPECT_EQ(s.status(), XFER_RUNNING) << "one tick early";
                s.advance(1);
            }
            EXPECT_EQ(s.status(), XFER_COMPLETE);
            EXPECT_FALSE(has_can_run(s.take())) << "no cancel sequence";
            EXPECT_EQ(read_file(dir_ + "fit"), content);
        }
    }
}

// Data resent after a damaged subpacket come late by what the sender had
// queued, not by the line's round trip: that wait is not one, and a noisy
// file on a fast line still ends within the tick after our ZFIN.
TEST_F(ScriptedReceiver, ResentDataAreNoRoundTrip) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("noisy", 2048));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    Bytes data = zdata(0, Bytes(1024, 'a'), ZCRCG);
    Bytes bad = subpacket(Bytes(1024, 'b'), ZCRCE, true);
    bad[500] ^= 0x04;
    append(data, bad);
    s.send(data);
    ASSERT_EQ(s.next_header(), "ZRPOS 1024");
    s.advance(8);
    s.send(zdata(1024, Bytes(1024, 'b'), ZCRCE));
    s.send(hex_header(ZEOF, 2048));
    ASSERT_EQ(s.next_header(), OUR_ZRINIT);
    s.send(hex_header(ZFIN, 0));
    ASSERT_EQ(s.next_header(), "ZFIN 0");
    EXPECT_EQ(s.status(), XFER_RUNNING) << "one tick early";
    s.advance(1);
    EXPECT_EQ(s.status(), XFER_COMPLETE);
    EXPECT_EQ(read_file(dir_ + "noisy"), std::string(1024, 'a') + std::string(1024, 'b'));
}

// A sender that never stops repeating its ZFIN is answered up to the retry
// limit; then the session ends as it stands, with status 0 and no cancel.
TEST_F(ScriptedReceiver, EndlessZfinAfterOurs) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(hex_header(ZFIN, 0));
    ASSERT_EQ(s.next_header(), "ZFIN 0");
    (void)s.take();
    int answers = 0;
    for (int i = 0; i < 100 && s.status() == XFER_RUNNING; ++i) {
        s.send(hex_header(ZFIN, 0));
        s.run();
        answers += static_cast<int>(s.new_headers().size());
    }
    EXPECT_EQ(s.status(), XFER_COMPLETE);
    EXPECT_EQ(answers, s.block().retry_limit);
    EXPECT_FALSE(has_can_run(s.take()));
}

// A ZDATA at a position other than byte_count writes nothing and asks for
// byte_count; a sender that keeps doing it is given up on.
TEST_F(ScriptedReceiver, WildZdataIsAnsweredWithZrposAndBounded) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("w", 5000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zdata(0, Bytes(1024, 'x'), ZCRCG));
    s.run();
    s.send(zdata(2048, Bytes(1024, 'y'), ZCRCG));
    EXPECT_EQ(s.next_header(), "ZRPOS 1024");
    EXPECT_EQ(s.block().byte_count, 1024);
    int wild = 1;
    while (s.status() == XFER_RUNNING && wild < 50) {
        s.send(zdata(0x7FFFFF00u + static_cast<std::uint32_t>(wild), Bytes(10, 'z'), ZCRCE));
        s.run();
        ++wild;
    }
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    EXPECT_LE(wild, s.block().retry_limit + 1);
    EXPECT_EQ(read_file(dir_ + "w"), std::string(1024, 'x'));
    EXPECT_EQ(s.block().file_handle, -1);
}

// The receiving buffer bounds a subpacket: one byte more is refused and
// asked for again, exactly the buffer is written. TransferFiles gives a
// receiver 8 KiB, the size terminal programs' senders use; a block that says
// it holds less is held to that, and one that says nothing to 1024 bytes.
struct LimitCase {
    const char* why;
    std::optional<std::int32_t> buffer_size;  // set before the first step; none: as initialised
    std::size_t longest;
};
const LimitCase kLimitCases[] = {
    {"as initialised: 8 KiB", std::nullopt, 8192},
    {"a block that says 1024", 1024, 1024},
    {"a block that says 0 is taken to hold 1024", 0, 1024},
    {"more than 8 KiB is cut to 8 KiB", 65536, 8192},
};

TEST_F(ScriptedReceiver, OverlongSubpacketIsRefusedAndAskedAgain) {
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.why);
        Scripted s(false, dir_, PORT);
        if (c.buffer_size) s.block().buffer_size = *c.buffer_size;
        start(s);
        s.send(zfile("o", static_cast<std::int64_t>(c.longest)));
        ASSERT_EQ(s.next_header(), "ZRPOS 0");
        s.send(zdata(0, Bytes(c.longest + 1, 'q'), ZCRCG));
        EXPECT_EQ(s.next_header(), "ZRPOS 0");
        EXPECT_EQ(read_file(dir_ + "o"), "");
        EXPECT_EQ(s.block().error_count, 1);
        const std::string part = pattern_bytes(c.longest, 7);
        s.send(zdata(0, bytes_of(part), ZCRCW));
        EXPECT_EQ(s.next_header(), "ZACK " + std::to_string(c.longest));
        EXPECT_EQ(s.block().block_size, static_cast<std::int32_t>(c.longest));
        s.send(hex_header(ZEOF, static_cast<std::uint32_t>(c.longest)));
        EXPECT_EQ(s.next_header(), OUR_ZRINIT);
        EXPECT_EQ(s.outcomes(), std::vector<std::string>{"DONE o"});
        EXPECT_EQ(read_file(dir_ + "o"), part);
        std::filesystem::remove(dir_ + "o");
    }
}

// Ends a batch after its first file: "next" arrives whole, the sender's
// ZFIN is answered and "OO" ends the session; the status it ends with.
std::int32_t finish_batch(Scripted& s, const std::string& dir) {
    s.send(zfile("next", 5));
    EXPECT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zdata(0, bytes_of("12345"), ZCRCE));
    s.send(hex_header(ZEOF, 5));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    s.send(hex_header(ZFIN, 0));
    EXPECT_EQ(s.next_header(), "ZFIN 0");
    s.send(bytes_of("OO"));
    s.run();
    EXPECT_EQ(read_file(dir + "next"), "12345");
    return s.status();
}

// What stands in the receiving directory under the announced name "x".
enum Stage { NOTHING, UNWRITABLE, FILE_IN_UNWRITABLE, DIRECTORY, SAME_LENGTH, LONGER, EMPTY, SHORTER };

struct StoreCase {
    const char* why;
    std::uint32_t options;
    Stage stage;
    std::uint8_t outcome;
};
const StoreCase kStoreCases[] = {
    {"the directory cannot be written", XF_RESUME, UNWRITABLE, XF_OUTCOME_REFUSED},
    {"resume of a shorter file that cannot be written", XF_RESUME, FILE_IN_UNWRITABLE, XF_OUTCOME_REFUSED},
    {"overwrite of a read-only file whose delete fails", XF_OVERWRITE, FILE_IN_UNWRITABLE, XF_OUTCOME_REFUSED},
    {"a directory stands there, resume", XF_RESUME, DIRECTORY, XF_OUTCOME_REFUSED},
    {"a directory stands there, overwrite", XF_OVERWRITE, DIRECTORY, XF_OUTCOME_REFUSED},
    {"a directory stands there, no option", 0, DIRECTORY, XF_OUTCOME_REFUSED},
    {"exists and no option writes it", 0, SHORTER, XF_OUTCOME_SKIPPED},
    {"resume of a complete file", XF_RESUME, SAME_LENGTH, XF_OUTCOME_SKIPPED},
    {"resume of a longer file", XF_RESUME, LONGER, XF_OUTCOME_SKIPPED},
    {"resume of an empty file: written from 0", XF_RESUME, EMPTY, XF_OUTCOME_DONE},
    {"resume of a shorter file: continued", XF_RESUME, SHORTER, XF_OUTCOME_DONE},
    {"a new file", XF_RESUME, NOTHING, XF_OUTCOME_DONE},
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.why; }

class Storing : public ScriptedReceiver, public ::testing::WithParamInterface<StoreCase> {};

// A file that cannot be stored is turned away with ZSKIP like one the options
// pass over, and the batch goes on; but it is refused, and the session ends
// with status 2 after the rest has arrived. A skipped file leaves status 0.
TEST_P(Storing, EachFileEndsWithItsOutcomeAndARefusalFailsTheBatch) {
    const StoreCase& c = GetParam();
    if ((c.stage == UNWRITABLE || c.stage == FILE_IN_UNWRITABLE) && !Unwritable::supported()) {
        GTEST_SKIP() << "this host cannot keep the process out of a directory";
    }
    const std::string x = dir_ + "x";
    const std::string data = "data";
    std::string before;  // what x holds before, when it is a file
    bool file_before = true;
    switch (c.stage) {
    case NOTHING:
    case UNWRITABLE: file_before = false; break;
    case FILE_IN_UNWRITABLE: before = "da"; break;
    case DIRECTORY: file_before = false; std::filesystem::create_directory(x); break;
    case SAME_LENGTH: before = "DATA"; break;
    case LONGER: before = "DATA+"; break;
    case EMPTY: before = ""; break;
    case SHORTER: before = "da"; break;
    }
    if (file_before) write_file(x, before);
    Scripted s(false, dir_, PORT);
    s.block().flags = (s.block().flags & ~XF_OPTIONS) | c.options;
    start(s);
    std::string answer;
    {
        std::optional<Unwritable> locked;
        if (c.stage == UNWRITABLE || c.stage == FILE_IN_UNWRITABLE) {
            if (file_before) {
                ASSERT_EQ(chmod(x.c_str(), 0444), 0);
            }
            locked.emplace(dir_);
            ASSERT_TRUE(locked->active()) << c.why;
        }
        s.send(zfile("x", static_cast<std::int64_t>(data.size())));
        answer = s.next_header();
    }
    if (c.outcome == XF_OUTCOME_DONE) {
        const std::size_t from = file_before ? before.size() : 0;
        ASSERT_EQ(answer, "ZRPOS " + std::to_string(from)) << c.why;
        s.send(zdata(static_cast<std::uint32_t>(from), bytes_of(data.substr(from)), ZCRCE));
        s.send(hex_header(ZEOF, static_cast<std::uint32_t>(data.size())));
        EXPECT_EQ(s.next_header(), OUR_ZRINIT) << c.why;
        EXPECT_EQ(read_file(x), data) << c.why;
    } else {
        EXPECT_EQ(answer, "ZSKIP 0") << c.why;
        if (c.stage == DIRECTORY) {
            EXPECT_TRUE(std::filesystem::is_directory(x)) << c.why;
        } else if (file_before) {
            EXPECT_EQ(read_file(x), before) << c.why;
        } else {
            EXPECT_FALSE(std::filesystem::exists(x)) << c.why;
        }
    }
    const std::int32_t status = finish_batch(s, dir_);
    EXPECT_EQ(s.outcomes(), (std::vector<std::string>{outcome_name(c.outcome) + " x", "DONE next"})) << c.why;
    EXPECT_EQ(status, c.outcome == XF_OUTCOME_REFUSED ? XFER_FILE_ERROR : XFER_COMPLETE) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Storing, ::testing::ValuesIn(kStoreCases));

// A ZEOF at the file position ends the file. Before the announced length it
// came short: the part received is kept (a resume can continue it), the
// batch goes on, and the session ends with status 2.
struct EndCase {
    const char* why;
    Bytes info;
    std::size_t sent;
    std::uint8_t outcome;
};

TEST_F(ScriptedReceiver, ZeofBeforeTheAnnouncedLengthLeavesAShortFile) {
    Bytes no_length = bytes_of("e");
    no_length.push_back(0);
    const EndCase cases[] = {
        {"ZEOF at 2000 of 10000 announced", file_info("e", 10000, 774535840), 2000, XF_OUTCOME_SHORT},
        {"one byte short", file_info("e", 1025, 774535840), 1024, XF_OUTCOME_SHORT},
        {"nothing of 10 announced", file_info("e", 10, 774535840), 0, XF_OUTCOME_SHORT},
        {"the announced length", file_info("e", 3000, 774535840), 3000, XF_OUTCOME_DONE},
        {"more than announced: all of it kept", file_info("e", 100, 774535840), 300, XF_OUTCOME_DONE},
        {"no length announced", no_length, 500, XF_OUTCOME_DONE},
        {"empty, announced empty", file_info("e", 0, 774535840), 0, XF_OUTCOME_DONE},
    };
    for (const EndCase& c : cases) {
        ScratchDir in("zsr-short");
        Scripted s(false, in.path(), PORT);
        start(s);
        Bytes zf = bin_header(ZFILE, zf0(1), true);
        append(zf, subpacket(c.info, ZCRCW, true));
        s.send(zf);
        ASSERT_EQ(s.next_header(), "ZRPOS 0") << c.why;
        const std::string content = pattern_bytes(c.sent, 9);
        s.send(zdata_all(content));
        s.send(hex_header(ZEOF, static_cast<std::uint32_t>(c.sent)));
        EXPECT_EQ(s.next_header(), OUR_ZRINIT) << c.why;
        EXPECT_EQ(s.block().file_handle, -1) << c.why;
        EXPECT_EQ((s.block().flags & XF_FILE_DONE) != 0, c.outcome == XF_OUTCOME_DONE) << c.why;
        EXPECT_TRUE(read_file(in.file("e")) == content) << c.why;
        const std::int32_t status = finish_batch(s, in.path());
        EXPECT_EQ(s.outcomes(), (std::vector<std::string>{outcome_name(c.outcome) + " e", "DONE next"})) << c.why;
        EXPECT_EQ(status, c.outcome == XF_OUTCOME_SHORT ? XFER_FILE_ERROR : XFER_COMPLETE) << c.why;
    }
}

// Names from the line: only the last component is used, and a name that is
// empty, "." or "..", or a dot name without XF_DOT_NAMES, is skipped like a
// file that cannot be created.
struct NameCase {
    const char* why;
    const char* sent;
    const char* created;  // null: ZSKIP
    std::uint32_t options = 0;
};
const NameCase kNames[] = {
    {"parent directory", "../x", "x"},
    {"deep climb", "a/../../../etc/passwd", "passwd"},
    {"absolute path", "/etc/shadow", "shadow"},
    {"DOS path with drive", "C:\\DOS\\EVIL.EXE", "EVIL.EXE"},
    {"backslash climb", "..\\..\\y", "y"},
    {"bare ..", "..", nullptr},
    {"bare .", ".", nullptr},
    {"ends in a separator", "dir/", nullptr},
    {"dot-dot after a directory", "sub/..", nullptr},
    {"a dot name is refused unless allowed", ".profile", nullptr},
    {"an allowed dot name stays a name", ".profile", ".profile", XF_DOT_NAMES},
    {"\"..\" is refused even when dot names are allowed", "..", nullptr, XF_DOT_NAMES},
    {"a name with spaces is taken whole", "log 1", "log 1"},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.why; }

class ReceivedNames : public ScriptedReceiver, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReceivedNames, FilesLandOnlyInsideTheDirectory) {
    const NameCase& c = GetParam();
    Scripted s(false, dir_, PORT);
    s.block().flags |= c.options;
    start(s);
    s.send(zfile(c.sent, 4));
    const std::string answer = s.next_header();
    if (c.created == nullptr) {
        EXPECT_EQ(answer, "ZSKIP 0") << c.why;
        EXPECT_TRUE(entries(dir_).empty()) << c.why;
        // Not stored: refused, and the batch will end as a file error.
        EXPECT_EQ(s.block().file_outcome, XF_OUTCOME_REFUSED) << c.why;
        EXPECT_EQ(s.block().exit_status, XFER_FILE_ERROR) << c.why;
    } else {
        ASSERT_EQ(answer, "ZRPOS 0") << c.why;
        s.send(zdata(0, bytes_of("data"), ZCRCE));
        s.send(hex_header(ZEOF, 4));
        EXPECT_EQ(s.next_header(), OUR_ZRINIT) << c.why;
        EXPECT_EQ(entries(dir_), std::vector<std::string>{c.created}) << c.why;
        EXPECT_EQ(read_file(dir_ + c.created), "data") << c.why;
        EXPECT_EQ(s.block().file_outcome, XF_OUTCOME_DONE) << c.why;
        EXPECT_EQ(s.block().exit_status, XFER_COMPLETE) << c.why;
    }
    // Nothing beside the receiving directory in its parent.
    EXPECT_EQ(entries(root_.path()), std::vector<std::string>{"in"}) << c.why;
    EXPECT_EQ(s.status(), XFER_RUNNING) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Zmodem, ReceivedNames, ::testing::ValuesIn(kNames));

// A name too long for file_name never resumes the file that holds its stand-in
// (shorter than announced, so XF_RESUME would continue it): the next free
// stand-in is created from position 0, and when all nine are taken the file
// is skipped and the batch goes on.
TEST_F(ScriptedReceiver, CutNameIsNeverResumedOntoAnExistingStandIn) {
    const std::string name = std::string(196, 'w') + ".txt";
    const std::string base = name.substr(0, 63 - dir_.size() - 6);
    write_file(dir_ + base + "~1.txt", "old");
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile(name, 4));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    EXPECT_STREQ(s.block().received_name, name.c_str());
    s.send(zdata(0, bytes_of("data"), ZCRCE));
    s.send(hex_header(ZEOF, 4));
    EXPECT_EQ(s.next_header(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + base + "~1.txt"), "old");
    EXPECT_EQ(read_file(dir_ + base + "~2.txt"), "data");

    for (char digit = '3'; digit <= '9'; ++digit) write_file(dir_ + base + "~" + digit + ".txt", "old");
    s.send(zfile(name, 4));
    EXPECT_EQ(s.next_header(), "ZSKIP 0") << "no stand-in left";
    s.send(zfile("next", 4));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    EXPECT_EQ(entries(dir_).size(), 10u);
}

// Unusable ZFILE and ZSINIT subpackets end the transfer with status 3.
TEST_F(ScriptedReceiver, UnusableInformationGivesUp) {
    struct Case {
        const char* why;
        Bytes frames;
    };
    Bytes zsinit_streamed = bin_header(ZSINIT, 0, true);
    append(zsinit_streamed, subpacket(bytes_of("x"), ZCRCG, true));
    Bytes empty_name = bin_header(ZFILE, zf0(1), true);
    append(empty_name, subpacket(Bytes{}, ZCRCW, true));
    const Case cases[] = {
        {"ZFILE subpacket not ended by ZCRCW", zfile("a", 4, ZCRCG)},
        {"ZSINIT subpacket not ended by ZCRCW", zsinit_streamed},
    };
    for (const Case& c : cases) {
        Scripted s(false, dir_, PORT);
        start(s);
        s.send(c.frames);
        s.run();
        EXPECT_EQ(s.status(), XFER_GAVE_UP) << c.why;
        EXPECT_TRUE(entries(dir_).empty()) << c.why;
    }
    // An empty information block names only the directory: refused.
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(empty_name);
    EXPECT_EQ(s.next_header(), "ZSKIP 0");
    EXPECT_EQ(s.block().file_outcome, XF_OUTCOME_REFUSED);
    EXPECT_TRUE(entries(dir_).empty());
}

// Garbage between frames (login text, stray pads, XON after a pad, a
// broken prefix, a hex header with a bad digit) is passed over or answered as
// a damaged frame; the file still arrives whole and is closed at its ZEOF.
TEST_F(ScriptedReceiver, GarbageBetweenFrames) {
    Scripted s(false, dir_, PORT);
    start(s);
    Bytes noise = bytes_of("login: **\x11*B0100 ~~\r\n");
    append(noise, Bytes{0x2A, 0x18, 0x42, 'Z', 0x00, 0xFF, 0x13, 0x91});
    Bytes line = noise;
    append(line, zfile("g", 6));
    append(line, noise);
    append(line, zdata(0, bytes_of("abcdef"), ZCRCE));
    append(line, noise);
    append(line, hex_header(ZEOF, 6));
    s.send(line);
    s.run();
    const std::vector<std::string> h = s.new_headers();
    ASSERT_FALSE(h.empty());
    EXPECT_NE(std::find(h.begin(), h.end(), "ZRPOS 0"), h.end());
    EXPECT_EQ(h.back(), OUR_ZRINIT);
    EXPECT_EQ(read_file(dir_ + "g"), "abcdef");
    EXPECT_EQ(s.status(), XFER_RUNNING);
    EXPECT_EQ(s.block().file_handle, -1);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"g"});
}

TEST_F(ScriptedReceiver, CancelClosesThePartialFile) {
    Scripted s(false, dir_, PORT);
    start(s);
    s.send(zfile("c", 5000));
    ASSERT_EQ(s.next_header(), "ZRPOS 0");
    s.send(zdata(0, Bytes(700, 'p'), ZCRCG));
    s.run();
    (void)s.take();
    s.send(Bytes(10, CAN));
    s.run();
    EXPECT_EQ(s.status(), XFER_CANCELLED);
    EXPECT_TRUE(s.take().empty());
    EXPECT_EQ(s.block().file_handle, -1);
    EXPECT_EQ(read_file(dir_ + "c"), std::string(700, 'p'));
}

// A block used again starts like a fresh one: the first timeout brings
// ZRINIT, not an answer chosen by the previous transfer's last header.
TEST_F(ScriptedReceiver, ReusedBlockForgetsTheLastHeader) {
    Scripted s(false, dir_, PORT);
    s.block().last_header_type = ZDATA;
    start(s);
    s.advance(s.block().rx_timeout);
    EXPECT_EQ(s.new_headers(), (std::vector<std::string>{OUR_ZRINIT}));
}

}  // namespace
}  // namespace rurida::test
