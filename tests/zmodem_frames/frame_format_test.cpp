// Check values of the two CRCs, the CRC-32 residue, and where the flag bytes
// of a header sit in its 32-bit argument.
#include "zmodem/frame_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "xmodem/crc16.h"

namespace {

using namespace rurida::zmodem;

const std::uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(FrameFormat, CrcCheckValues) {
    EXPECT_EQ(crc32_of(kCheck, sizeof kCheck), 0xCBF43926u);
    EXPECT_EQ(rurida::xmodem::crc16_of(kCheck, sizeof kCheck), 0x31C3u);
    EXPECT_EQ(crc32_of(kCheck, 0), 0u);
}

// The run helpers take eight bytes a step; every length and starting point
// must give the register a byte at a time gives.
TEST(FrameFormat, CrcRunsAgreeWithTheByteStepAtEveryLengthAndOffset) {
    std::vector<std::uint8_t> data(64);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t length = 0; start + length <= data.size(); ++length) {
            const std::uint8_t* p = data.data() + start;
            std::uint32_t crc32 = 0x12345678u;
            std::uint16_t crc16 = 0xBEEF;
            for (std::size_t i = 0; i < length; ++i) {
                crc32 = crc32_update(crc32, p[i]);
                crc16 = rurida::xmodem::crc16_update(crc16, p[i]);
            }
            ASSERT_EQ(crc32_run(0x12345678u, p, length), crc32) << "start " << start << " length " << length;
            ASSERT_EQ(rurida::xmodem::crc16_run(0xBEEF, p, length), crc16)
                << "start " << start << " length " << length;
        }
    }
}

TEST(FrameFormat, Crc32ResidueOverDataAndItsCrc) {
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"ZDATA at 0 and its CRC bytes as sent", {0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8C}},
        {"check string and its CRC, least significant byte first",
         {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x26, 0x39, 0xF4, 0xCB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::uint32_t crc = CRC32_INIT;
        for (std::uint8_t byte : c.bytes) crc = crc32_update(crc, byte);
        EXPECT_EQ(crc, CRC32_RESIDUE);
        EXPECT_EQ(crc, 0xDEBB20E3u);
    }
}

TEST(FrameFormat, FlagBytesCountFromTheTopOfTheArgument) {
    const std::uint8_t zfile[HEADER_BYTES] = {ZFILE, 0, 0, 0, ZCBIN};
    EXPECT_EQ(zfile[ZF0], 1);
    EXPECT_EQ(header_argument(zfile), 0x01000000u);
    EXPECT_EQ(zf0_argument(RECEIVER_CAPABILITIES), 0x27000000u);
    const std::uint8_t rpos[HEADER_BYTES] = {ZRPOS, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(header_argument(rpos), 0x12345678u);
}

}  // namespace
