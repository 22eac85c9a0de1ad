// Initialising, stepping and closing a control block; the defaults; the
// memory and text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rurida32.h"
#include "support/pair.h"
#include "transfer/memory.h"

namespace {

using rurida::test::mtime_of;
using rurida::test::ScratchDir;

// Restores the nine defaults after a test changes them.
class Defaults : public ::testing::Test {
protected:
    // The defaults outlive a test, and later blocks would start with changed values. Restoring
    // them here also covers a test that stopped at a failed ASSERT.
    void TearDown() override {
        // Indexed as SetXferParameters takes them: 0 is the option bits of receiving blocks, 5 the
        // sender's retry limit and 8 its window. Changing a built-in default means changing this
        // table too.
        const int32_t values[9] = {static_cast<int32_t>(XF_RESUME), 4, 180, 90, 0, 4, 180, 90, 0};
        for (uint32_t i = 0; i < 9; ++i) SetXferParameters(i, values[i]);
    }
};

struct InitCase {
    const char* why;
    uint32_t direction;
    int32_t state;
    uint32_t flags;
    int32_t buffer_size;
};
// Initialising takes direction 2 as receiving, but a step in direction 2 is refused, as a later
// test shows.
const InitCase kInitCases[] = {
    {"sending: state 40, send defaults, 1 KiB buffer", XFER_SEND, 40, 0, 1024},
    {"receiving: state 0, receive defaults with XF_RESUME, 8 KiB buffer", XFER_RECEIVE, 0, XF_RESUME, 8192},
    {"any other direction receives", 2, 0, XF_RESUME, 8192},
};

TEST_F(Defaults, InitialiseFillsTheBlockFromArgumentsAndDefaults) {
    for (const auto& c : kInitCases) {
        XferControlBlock b;
        // With each byte preset, a field that reads 0 afterwards was really written, and one that
        // still holds 0x5A5A5A5A was left alone. A zeroed block could not tell the two apart.
        std::memset(&b, 0x5A, sizeof b);
        ASSERT_EQ(TransferFiles(XFER_OP_INIT, 7, c.direction, XFER_PROTO_YMODEM, "dir/x", &b), 0) << c.why;
        EXPECT_STREQ(b.file_name, "dir/x") << c.why;
        EXPECT_EQ(b.port, 7) << c.why;
        EXPECT_EQ(b.state, c.state) << c.why;
        EXPECT_EQ(b.flags, c.flags) << c.why;
        EXPECT_EQ(b.retry_limit, 4) << c.why;
        EXPECT_EQ(b.rx_timeout, 180) << c.why;
        EXPECT_EQ(b.tx_timeout, 90) << c.why;
        EXPECT_EQ(b.send_window, 0) << c.why << ": no window unless asked for";
        EXPECT_EQ(b.buffer_size, c.buffer_size) << c.why;
        EXPECT_EQ(b.status, XFER_RUNNING) << c.why;
        EXPECT_EQ(b.file_handle, -1) << c.why;
        EXPECT_EQ(b.file_date, 0u) << c.why;
        EXPECT_EQ(b.file_time, 0u) << c.why;
        // This compares addresses, not text: search_name points into the block itself. A plain
        // copy of a block therefore still points at the name in the original.
        EXPECT_EQ(b.search_name, b.file_name) << c.why;
        ASSERT_NE(b.buffer, nullptr) << c.why;
        EXPECT_EQ(b.buffer[0], 0) << "the buffer is zero-filled";
        // Reading the last byte ties buffer_size to the real allocation: index 1023 when sending,
        // 8191 when receiving.
        EXPECT_EQ(b.buffer[b.buffer_size - 1], 0) << "all of it is there";
        EXPECT_EQ(b.byte_count, 0x5A5A5A5A) << "fields the initialisation does not own stay";
        EXPECT_EQ(TransferFiles(XFER_OP_CLOSE, 7, c.direction, 0, "", &b), 0);
        EXPECT_EQ(b.buffer, nullptr);
    }
}

TEST(TransferFiles, NameOfSixtyThreeCharactersFitsAndLongerIsRefused) {
    // The 63 characters and their terminator take indexes 0 to 63 of file_name.
    const std::string fits(63, 'n');
    XferControlBlock b{};
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_SEND, 0, fits.c_str(), &b), 0);
    EXPECT_EQ(std::string(b.file_name), fits);
    EXPECT_EQ(b.file_name[63], '\0');
    EXPECT_EQ(TransferFiles(XFER_OP_CLOSE, 1, XFER_SEND, 0, "", &b), 0);

    const std::string too_long(64, 'n');
    XferControlBlock untouched;
    // A recognisable pattern in the whole block lets one memcmp catch a write to any field, the
    // buffer pointer included.
    std::memset(&untouched, 0x33, sizeof untouched);
    XferControlBlock c = untouched;
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_SEND, 0, too_long.c_str(), &c), -1);
    EXPECT_EQ(std::memcmp(&c, &untouched, sizeof c), 0) << "nothing allocated, nothing written";
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_SEND, 0, nullptr, &c), -1);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_SEND, 0, "x", nullptr), -1);
}

TEST(TransferFiles, UnknownOperationsAndDirectionsTouchNothing) {
    XferControlBlock b{};
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_RECEIVE, 0, "in/", &b), 0);
    // A shallow copy that shares the buffer with b. Only b is closed, so the buffer is released
    // once.
    const XferControlBlock before = b;
    EXPECT_EQ(TransferFiles(3, 1, XFER_RECEIVE, 0, "in/", &b), -1);
    EXPECT_EQ(TransferFiles(-1, 1, XFER_RECEIVE, 0, "in/", &b), -1);
    EXPECT_EQ(TransferFiles(XFER_OP_STEP, 1, 2, 0, "in/", &b), -1) << "a step in direction 2";
    EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0);
    EXPECT_EQ(TransferFiles(XFER_OP_CLOSE, 1, XFER_RECEIVE, 0, "", &b), 0) << "still safe to close";
    // Closing set the buffer to null, and the step functions answer that with -1 just as they do a
    // null block.
    EXPECT_EQ(zelkxfer_getfiles(0, &b), -1) << "a closed block has no buffer to step with";
    EXPECT_EQ(zelkxfer_sendfiles(0, nullptr), -1);
}

TEST_F(Defaults, SetXferParametersReplacesOneDefaultWhole) {
    // The valid indexes are 0 to 8. The index is unsigned, so -1 arrives as 4294967295 and fails
    // as too large.
    EXPECT_EQ(SetXferParameters(9, 1), -1);
    EXPECT_EQ(SetXferParameters(static_cast<uint32_t>(-1), 1), -1);
    // Blocks take the defaults when they are initialised, so these calls have to come before both
    // XFER_OP_INIT calls.
    EXPECT_EQ(SetXferParameters(0, 0), 0);
    EXPECT_EQ(SetXferParameters(5, 9), 0);
    EXPECT_EQ(SetXferParameters(8, 65536), 0);
    XferControlBlock rx{}, tx{};
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_RECEIVE, 0, "in/", &rx), 0);
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 1, XFER_SEND, 0, "x", &tx), 0);
    EXPECT_EQ(rx.flags, 0u) << "receiving blocks start with no option bits";
    // Sender and receiver have separate retry defaults: index 5 changes the sender's to 9 and the
    // receiver keeps 4.
    EXPECT_EQ(tx.retry_limit, 9);
    EXPECT_EQ(rx.retry_limit, 4);
    EXPECT_EQ(tx.send_window, 65536);
    EXPECT_EQ(rx.send_window, 0) << "only a sender has a window";
    TransferFiles(XFER_OP_CLOSE, 1, XFER_RECEIVE, 0, "", &rx);
    TransferFiles(XFER_OP_CLOSE, 1, XFER_SEND, 0, "", &tx);
}

// The three options survive the first step of a transfer; every other bit of
// the defaults is gone.
TEST_F(Defaults, OnlyTheReceiveOptionsSurviveTheFirstStep) {
    // -1 sets all 32 bits, so whatever is missing after the step was masked out by the step.
    ASSERT_EQ(SetXferParameters(0, -1), 0);
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(40, 41, nullptr), DL_OK);
    XferControlBlock b{};
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, 40, XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, "/tmp/x", &b), 0);
    // Initialising copies the default unfiltered; the mask is applied only when the transfer first
    // steps.
    EXPECT_EQ(b.flags, 0xFFFFFFFFu);
    EXPECT_EQ(TransferFiles(XFER_OP_STEP, 40, XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, "/tmp/x", &b),
              XFER_RUNNING);
    EXPECT_EQ(b.flags, XF_OPTIONS) << "a \"C\" went out: no checksum, no streaming bit";
    // The block is closed before its port, and the clock goes back to automatic so that later
    // tests do not run on a stopped one.
    TransferFiles(XFER_OP_CLOSE, 40, XFER_RECEIVE, 0, "", &b);
    dl_close(40);
    dl_close(41);
    dl_clock_manual(0);
}

TEST(Gclose, StampsTheAnnouncedDateOnlyWhenOneIsHeld) {
    ScratchDir dir("gclose");
    for (const bool dated : {false, true}) {
        const std::string path = dir.file(dated ? "dated" : "plain");
        XferControlBlock b{};
        b.file_handle = dos_create(path.c_str(), 0);
        ASSERT_GE(b.file_handle, 0);
        // Taken after the file was created, so the undated round can show that closing left the
        // time alone.
        const std::int64_t before = mtime_of(path);
        // 1996-02-29 12:00:00 UTC
        b.file_date = dated ? 0x205D : 0;
        // DOS packing: 0x205D holds year 16 after 1980, month 2 and day 29, and 0x6000 holds hour
        // 12 in its top five bits. Two zero words mean that no date is held.
        b.file_time = dated ? 0x6000 : 0;
        EXPECT_EQ(zelkxfer_gclose(&b), 0);
        EXPECT_EQ(b.file_handle, -1);
        EXPECT_EQ(mtime_of(path), dated ? 825595200 : before);
        EXPECT_EQ(zelkxfer_gclose(&b), 0) << "no file open: nothing happens";
    }
}

TEST(Gclose, AFailedCloseGivesMinusOneAndForgetsTheHandle) {
    XferControlBlock b{};
    // A handle that no open returned, so the close fails. The field is reset all the same, and a
    // further call would find no open file and return 0.
    b.file_handle = 987654;
    EXPECT_EQ(zelkxfer_gclose(&b), -1);
    EXPECT_EQ(b.file_handle, -1);
}

TEST(Memory, ReleaseRefusesWhatItDidNotHandOut) {
    using namespace rurida::transfer;
    int on_stack = 0;
    // A refused address gives -1 and is not freed, so callers can tell a wrong pointer from a
    // completed release.
    EXPECT_EQ(release(&on_stack), -1);
    EXPECT_EQ(release(nullptr), -1);
    auto* p = static_cast<unsigned char*>(allocate(300));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(release(p), 0);
    EXPECT_EQ(release(p), -1) << "twice is refused";
}

// result is the exact difference, not just its sign, so callers may see values beyond -1 and 1.
struct CompareCase {
    const char* why;
    const char* a;
    const char* b;
    int32_t result;
};
// The end of a string counts as byte 0: "ab" against "abc" gives 0 - 99 = -99. Bytes are signed on
// every host, even where plain char is not, so 0x80 against 'a' gives -128 - 97 = -225.
const CompareCase kCompareCases[] = {
    {"equal", "abc", "abc", 0},
    {"first difference", "abd", "abc", 1},
    {"shorter ends first", "ab", "abc", -'c'},
    {"bytes are signed", "\x80", "a", -128 - 'a'},
    {"empty against text", "", "x", -'x'},
};

TEST(Text, CompareGivesTheDifferenceOfTheFirstDifferingBytes) {
    using rurida::transfer::text_compare;
    for (const auto& c : kCompareCases) EXPECT_EQ(text_compare(c.a, c.b), c.result) << c.why;
}

TEST(Text, FillCopyAndLength) {
    using namespace rurida::transfer;
    char buffer[8] = "abcdefg";
    fill(buffer, 'x', 0);
    // The count is signed; taken as an unsigned size, -3 would run far past the eight bytes.
    fill(buffer, 'x', -3);
    EXPECT_STREQ(buffer, "abcdefg") << "a count of 0 or less sets nothing";
    fill(buffer, 'x', 2);
    EXPECT_STREQ(buffer, "xxcdefg");
    EXPECT_EQ(text_copy(buffer, "hi"), buffer);
    EXPECT_STREQ(buffer, "hi");
    // The copy wrote three bytes and "defg" still stands behind the terminator, so the length has
    // to stop at the first zero.
    EXPECT_EQ(text_length(buffer), 2);
}

}  // namespace
