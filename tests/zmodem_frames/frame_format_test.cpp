// Check values of the two CRCs, their bulk kernels against a bitwise
// reference, the escape scan and the wide unescaping against the bytewise
// rules, the CRC-32 residue, and where the flag bytes of a header sit in its
// 32-bit argument.
#include "zmodem/frame_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "xmodem/crc16.h"
#include "zmodem/cpu_features.h"

namespace {

using namespace rurida::zmodem;

const std::uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(FrameFormat, CrcCheckValues) {
    EXPECT_EQ(crc32_of(kCheck, sizeof kCheck), 0xCBF43926u);
    EXPECT_EQ(rurida::xmodem::crc16_of(kCheck, sizeof kCheck), 0x31C3u);
    EXPECT_EQ(crc32_of(kCheck, 0), 0u);
}

// Bit at a time, straight from the polynomials: the reference the table
// kernels must match.
std::uint32_t bitwise_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;
}

// The CRC-16 register as the block protocols keep it: each data bit shifted
// in at the low end, most significant bit first.
std::uint16_t bitwise_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
    unsigned r = crc;
    for (std::size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool carry = (r & 0x8000u) != 0;
            r = ((r << 1) | ((data[i] >> bit) & 1u)) & 0xFFFFu;
            if (carry) r ^= 0x1021u;
        }
    }
    return static_cast<std::uint16_t>(r);
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (std::uint8_t& byte : v) byte = static_cast<std::uint8_t>(gen());
    return v;
}

struct Crc32Kernel {
    const char* name;
    std::uint32_t (*run)(std::uint32_t, const std::uint8_t*, std::size_t);
};

// crc32_run and both kernels behind it, whatever this processor would choose.
std::vector<Crc32Kernel> crc32_kernels() {
    std::vector<Crc32Kernel> all = {{"crc32_run", crc32_run}, {"tables", kernels::crc32_tables}};
    if (kernels::crc32_fold_available()) {
        all.push_back({"fold", kernels::crc32_fold});
    } else {
        std::printf("note: no carry-less multiply here, the folding kernel is not tested\n");
    }
    if (kernels::crc32_fold_wide_available()) {
        all.push_back({"wide fold", kernels::crc32_fold_wide});
    } else {
        std::printf("note: no 512-bit carry-less multiply here, the wide folding kernel is not tested\n");
    }
    return all;
}

// Every length from 0 to 300 at every start offset of the first 64 bytes,
// from registers with all kinds of bits set: the tail paths, each alignment
// of the sixteen-byte steps and the folding kernel's 64-byte blocks.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// The kernels are chosen by our own reading of cpuid; the compiler's check
// of the same features (its own reading, the system's register saving
// included) must agree with it.
TEST(FrameFormat, KernelFeaturesAgreeWithTheCompilersCheck) {
    __builtin_cpu_init();
    const auto has = [](int supported) { return supported != 0; };
    const kernels::CpuFeatures& cpu = kernels::cpu_features();
    EXPECT_EQ(cpu.sse2, has(__builtin_cpu_supports("sse2")));
    EXPECT_EQ(cpu.pclmul, has(__builtin_cpu_supports("pclmul")));
    EXPECT_EQ(cpu.bmi2, has(__builtin_cpu_supports("bmi2")));
    const bool avx512 = has(__builtin_cpu_supports("avx512f")) && has(__builtin_cpu_supports("avx512bw")) &&
                        has(__builtin_cpu_supports("avx512vl"));
    EXPECT_EQ(cpu.avx512, avx512);
    EXPECT_EQ(cpu.vbmi2, avx512 && has(__builtin_cpu_supports("avx512vbmi2")));
    EXPECT_EQ(cpu.vpclmulqdq, avx512 && has(__builtin_cpu_supports("vpclmulqdq")));
}
#endif

TEST(FrameFormat, CrcKernelsMatchTheBitwiseReferenceAtEveryLengthAndOffset) {
    const std::vector<std::uint8_t> data = random_bytes(64 + 300, 12345);
    const std::vector<Crc32Kernel> kernels32 = crc32_kernels();
    for (const std::uint32_t init : {0xFFFFFFFFu, 0x12345678u, 0u}) {
        const auto init16 = static_cast<std::uint16_t>(init ^ (init >> 16));
        for (std::size_t start = 0; start < 64; ++start) {
            const std::uint8_t* p = data.data() + start;
            std::uint32_t want32 = init;
            std::uint16_t want16 = init16;
            for (std::size_t length = 0; length <= 300; ++length) {
                if (length > 0) {
                    want32 = bitwise_crc32(want32, p + length - 1, 1);
                    want16 = bitwise_crc16(want16, p + length - 1, 1);
                }
                for (const Crc32Kernel& k : kernels32) {
                    ASSERT_EQ(k.run(init, p, length), want32)
                        << k.name << " from " << std::hex << init << std::dec << " start " << start << " length "
                        << length;
                }
                ASSERT_EQ(rurida::xmodem::crc16_run(init16, p, length), want16)
                    << "crc16_run from " << std::hex << init16 << std::dec << " start " << start << " length "
                    << length;
            }
        }
    }
}

// Four MiB whole, and the same cut into pieces of random lengths, each piece
// going on from the register the last one left.
TEST(FrameFormat, CrcKernelsMatchTheBitwiseReferenceOverMegabytes) {
    const std::uint32_t seed = 20261225;
    const std::vector<std::uint8_t> data = random_bytes(4u << 20, seed);
    const std::uint32_t want32 = bitwise_crc32(CRC32_INIT, data.data(), data.size());
    const std::uint16_t want16 = bitwise_crc16(0, data.data(), data.size());
    std::mt19937 cut(seed);
    std::vector<std::size_t> pieces;
    for (std::size_t total = 0; total < data.size();) {
        const std::size_t n = std::min<std::size_t>(cut() % 4100, data.size() - total);
        pieces.push_back(n);
        total += n;
    }
    for (const Crc32Kernel& k : crc32_kernels()) {
        EXPECT_EQ(k.run(CRC32_INIT, data.data(), data.size()), want32) << k.name << " seed " << seed;
        std::uint32_t crc = CRC32_INIT;
        std::size_t at = 0;
        for (std::size_t n : pieces) {
            crc = k.run(crc, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(crc, want32) << k.name << " in pieces, seed " << seed;
    }
    EXPECT_EQ(rurida::xmodem::crc16_run(0, data.data(), data.size()), want16) << "seed " << seed;
    std::uint16_t crc16 = 0;
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        crc16 = rurida::xmodem::crc16_run(crc16, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc16, want16) << "in pieces, seed " << seed;
}

// escape_into against the rule applied a byte at a time: the same line
// bytes, the same input taken (a pair that does not fit is left whole),
// nothing written at or past `room`.
::testing::AssertionResult escapes_as_bytewise(const std::uint8_t* in, std::size_t length, std::size_t room) {
    std::vector<std::uint8_t> want;
    std::size_t want_taken = 0;
    for (; want_taken < length; ++want_taken) {
        const std::uint8_t byte = in[want_taken];
        const std::size_t need = needs_escape(byte) ? 2 : 1;
        if (want.size() + need > room) break;
        if (need == 2) want.push_back(ZDLE);
        want.push_back(need == 2 ? static_cast<std::uint8_t>(byte ^ ESCAPE_XOR) : byte);
    }
    constexpr std::uint8_t GUARD = 0xA5;
    std::vector<std::uint8_t> out(room + 16, GUARD);
    std::size_t taken = 12345;
    const std::size_t used = escape_into(in, length, out.data(), room, taken);
    if (taken != want_taken || used != want.size() || !std::equal(want.begin(), want.end(), out.begin())) {
        return ::testing::AssertionFailure() << "took " << taken << " for " << used << " line bytes, want "
                                             << want_taken << " for " << want.size();
    }
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](std::uint8_t v) { return v != GUARD; })) {
        return ::testing::AssertionFailure() << "wrote past the room";
    }
    return ::testing::AssertionSuccess();
}

// Each of the 256 values at every position of a run of bytes that are never
// escaped (among them the near misses 0x12 0x90 0x92 0x98 0x50 0x51), at
// each alignment, with room for all and with room that ends just after it.
TEST(FrameFormat, EscapeIntoMatchesTheBytewiseRuleForEveryValueAndPosition) {
    std::vector<std::uint8_t> clean;
    for (int v = 0; v < 256; ++v) {
        if (!needs_escape(static_cast<std::uint8_t>(v))) clean.push_back(static_cast<std::uint8_t>(v));
    }
    const std::uint8_t near_misses[] = {0x12, 0x90, 0x92, 0x98, 0x50, 0x51, 0x00, 0xFF};
    std::mt19937 gen(7);
    constexpr std::size_t LENGTH = 40;
    std::vector<std::uint8_t> buffer(8 + LENGTH);
    for (int value = 0; value < 256; ++value) {
        for (std::size_t start = 0; start < 8; ++start) {
            for (std::size_t at = 0; at < LENGTH; ++at) {
                for (std::size_t i = 0; i < buffer.size(); ++i) {
                    buffer[i] = (i % 3 == 0) ? near_misses[gen() % std::size(near_misses)]
                                             : clean[gen() % clean.size()];
                }
                buffer[start + at] = static_cast<std::uint8_t>(value);
                for (const std::size_t room : {2 * LENGTH, at + 1, at + 2}) {
                    ASSERT_TRUE(escapes_as_bytewise(buffer.data() + start, LENGTH, room))
                        << "value " << value << " at " << at << " start " << start << " room " << room;
                }
            }
        }
    }
}

// Random data (escapes where they fall) and runs of escaped bytes, every
// start and length, with rooms around the word size.
TEST(FrameFormat, EscapeIntoMatchesTheBytewiseRuleOverRandomAndDenseData) {
    const std::vector<std::uint8_t> random = random_bytes(160, 99);
    const std::vector<std::uint8_t> dense = [] {
        const std::uint8_t escaped[] = {0x10, 0x11, 0x13, 0x18, 0x91, 0x93, 0x41};
        std::vector<std::uint8_t> v(160);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = escaped[(i * i + i / 5) % std::size(escaped)];
        return v;
    }();
    for (const auto* data : {&random, &dense}) {
        for (std::size_t start = 0; start < 16; ++start) {
            for (std::size_t length = 0; start + length <= data->size(); ++length) {
                for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                               std::size_t{9}, std::size_t{17}, std::size_t{50}, std::size_t{63},
                                               std::size_t{64}, std::size_t{65}, std::size_t{97}, 2 * length}) {
                    ASSERT_TRUE(escapes_as_bytewise(data->data() + start, length, room))
                        << (data == &random ? "random" : "dense") << " start " << start << " length " << length
                        << " room " << room;
                }
            }
        }
    }
}

// The wide kernel alone: whole steps of 32 data bytes while 64 line bytes
// fit, each the bytewise rule's line bytes, nothing written past the room.
// Every value at every position of three steps of bytes never escaped
// (near misses among them), and steps full of escapes.
TEST(FrameFormat, WideEscapeTakesWholeStepsAsTheBytewiseRule) {
    if (!kernels::escape_wide_available()) {
        std::printf("note: no wide escaping here, its kernel is not tested\n");
        std::size_t taken = 1;
        std::uint8_t out[128];
        const std::uint8_t in[64] = {};
        EXPECT_EQ(kernels::escape_wide(in, sizeof in, out, sizeof out, taken), 0u);
        EXPECT_EQ(taken, 0u);
        return;
    }
    const auto check = [](const std::vector<std::uint8_t>& in, std::size_t room) -> ::testing::AssertionResult {
        std::vector<std::uint8_t> want;
        std::size_t want_taken = 0;
        while (in.size() - want_taken >= 32 && room - want.size() >= 64) {
            for (std::size_t i = want_taken; i < want_taken + 32; ++i) {
                if (needs_escape(in[i])) want.push_back(ZDLE);
                want.push_back(needs_escape(in[i]) ? static_cast<std::uint8_t>(in[i] ^ ESCAPE_XOR) : in[i]);
            }
            want_taken += 32;
        }
        constexpr std::uint8_t GUARD = 0xA5;
        std::vector<std::uint8_t> out(room + 64, GUARD);
        std::size_t taken = 12345;
        const std::size_t used = kernels::escape_wide(in.data(), in.size(), out.data(), room, taken);
        if (taken != want_taken || used != want.size() || !std::equal(want.begin(), want.end(), out.begin())) {
            return ::testing::AssertionFailure() << "took " << taken << " for " << used << " line bytes, want "
                                                 << want_taken << " for " << want.size();
        }
        if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                        [](std::uint8_t v) { return v != GUARD; })) {
            return ::testing::AssertionFailure() << "wrote past the room";
        }
        return ::testing::AssertionSuccess();
    };
    const std::uint8_t near_misses[] = {0x12, 0x90, 0x92, 0x98, 0x50, 0x51, 0x00, 0xFF, 0x14, 0x19};
    std::mt19937 gen(32);
    std::vector<std::uint8_t> in(96);
    for (int value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < in.size(); ++at) {
            for (std::uint8_t& b : in) {
                b = near_misses[gen() % std::size(near_misses)];
            }
            in[at] = static_cast<std::uint8_t>(value);
            for (const std::size_t room : {std::size_t{63}, std::size_t{64}, std::size_t{127}, std::size_t{192}}) {
                ASSERT_TRUE(check(in, room)) << "value " << value << " at " << at << " room " << room;
            }
        }
    }
    const std::uint8_t escaped[] = {0x10, 0x11, 0x13, 0x18, 0x91, 0x93};
    for (const std::size_t every : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{31}}) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = i % every == 0 ? escaped[gen() % std::size(escaped)] : static_cast<std::uint8_t>(0x41 + i % 7);
        }
        for (const std::size_t room : {std::size_t{64}, std::size_t{100}, std::size_t{128}, std::size_t{200}}) {
            ASSERT_TRUE(check(in, room)) << "an escape every " << every << " bytes, room " << room;
        }
    }
}

// The byte path's rule for subpacket data: plain bytes, and ZDLE pairs that
// stand for a data byte. Decodes in[0, length) into `out` and returns where
// it had to stop (a frame end, ZDLE ZDLE, flow control, a pair cut off);
// `boundaries` gets every offset at which a byte or pair ends.
std::size_t bytewise_unescape(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>& out,
                              std::vector<bool>& boundaries) {
    out.clear();
    boundaries.assign(length + 1, false);
    boundaries[0] = true;
    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t c = in[at];
        if ((c & 0x7D) == XON) break;
        if (c != ZDLE) {
            out.push_back(c);
            boundaries[++at] = true;
            continue;
        }
        if (at + 1 >= length) break;
        const std::uint8_t next = in[at + 1];
        if (next == ZRUB0) {
            out.push_back(0x7F);
        } else if (next == ZRUB1) {
            out.push_back(0xFF);
        } else if ((next & 0x60) == 0x40) {
            out.push_back(static_cast<std::uint8_t>(next ^ ESCAPE_XOR));
        } else {
            break;
        }
        at += 2;
        boundaries[at] = true;
    }
    return at;
}

// What the wide kernel took: the byte path's decode of exactly those bytes,
// ending on a pair boundary, never past where the byte path stops, nothing
// written past the room, and no stop while 64 more of everything were there.
::testing::AssertionResult unescapes_as_bytewise(const std::vector<std::uint8_t>& in, std::size_t room) {
    std::vector<std::uint8_t> want;
    std::vector<bool> boundaries;
    const std::size_t stop = bytewise_unescape(in.data(), in.size(), want, boundaries);
    constexpr std::uint8_t GUARD = 0xA5;
    std::vector<std::uint8_t> out(room + 64, GUARD);
    std::size_t taken = 12345;
    const std::size_t stored = kernels::unescape_wide(in.data(), in.size(), out.data(), room, taken);
    if (taken > stop || !boundaries[taken]) {
        return ::testing::AssertionFailure() << "took " << taken << ", the byte path stops at " << stop;
    }
    std::vector<bool> ignored;
    std::vector<std::uint8_t> prefix;
    (void)bytewise_unescape(in.data(), taken, prefix, ignored);
    if (stored != prefix.size() || !std::equal(prefix.begin(), prefix.end(), out.begin())) {
        return ::testing::AssertionFailure() << "stored " << stored << " for " << taken << " bytes, want "
                                             << prefix.size();
    }
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](std::uint8_t v) { return v != GUARD; })) {
        return ::testing::AssertionFailure() << "wrote past the room";
    }
    if (in.size() - taken >= 64 && room - stored >= 64 && stop - taken >= 64) {
        return ::testing::AssertionFailure() << "stopped at " << taken << " of " << in.size() << " with room "
                                             << room - stored << " left";
    }
    return ::testing::AssertionSuccess();
}

// Each pair and byte the kernel must take or leave, at every position of
// plain data with escapes of its own, with rooms around the step size.
TEST(FrameFormat, WideUnescapeMatchesTheBytewiseRuleAtEveryPosition) {
    if (!kernels::unescape_wide_available()) {
        std::printf("note: no wide unescaping here, its kernel is not tested\n");
        std::size_t taken = 1;
        std::uint8_t out[64];
        const std::uint8_t in[128] = {};
        EXPECT_EQ(kernels::unescape_wide(in, sizeof in, out, sizeof out, taken), 0u);
        EXPECT_EQ(taken, 0u);
        return;
    }
    struct Piece {
        const char* why;
        std::vector<std::uint8_t> bytes;
    };
    const Piece pieces[] = {
        {"escaped ZDLE", {ZDLE, 0x58}},
        {"escaped 0x90", {ZDLE, 0xD0}},
        {"ZRUB0", {ZDLE, ZRUB0}},
        {"ZRUB1", {ZDLE, ZRUB1}},
        {"frame end ZCRCE", {ZDLE, 0x68}},
        {"frame end ZCRCW", {ZDLE, 0x6B}},
        {"ZDLE ZDLE", {ZDLE, ZDLE}},
        {"XON after a ZDLE", {ZDLE, XON}},
        {"XOFF with the high bit after a ZDLE", {ZDLE, 0x93}},
        {"0x7F after a ZDLE, left to the byte path", {ZDLE, 0x7F}},
        {"a bare XON", {XON}},
        {"a bare XOFF with the high bit", {0x93}},
        {"near misses of flow control", {0x12, 0x15, 0x31, 0x51, 0x99}},
        {"a lone ZDLE at the end", {ZDLE}},
    };
    std::mt19937 gen(16);
    std::vector<std::uint8_t> plain(260);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        std::uint8_t v = static_cast<std::uint8_t>(gen());
        while (v == ZDLE || (v & 0x7D) == XON) v = static_cast<std::uint8_t>(gen());
        plain[i] = v;
    }
    // Some escapes of its own, as a sender's data carry them.
    for (std::size_t i = 5; i + 1 < plain.size(); i += 37) {
        plain[i] = ZDLE;
        plain[i + 1] = 0x51;
    }
    for (const Piece& piece : pieces) {
        for (std::size_t at = 0; at <= 140; ++at) {
            std::vector<std::uint8_t> in(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
            // Not after the first byte of one of the plain data's own pairs.
            if (at != 0 && in.back() == ZDLE) in.back() = 0x20;
            in.insert(in.end(), piece.bytes.begin(), piece.bytes.end());
            if (std::string(piece.why) != "a lone ZDLE at the end") {
                in.insert(in.end(), plain.begin() + static_cast<std::ptrdiff_t>(at) + 1, plain.end());
            }
            for (const std::size_t room : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                           std::size_t{127}, std::size_t{128}, at + 1, in.size()}) {
                ASSERT_TRUE(unescapes_as_bytewise(in, room))
                    << piece.why << " at " << at << " room " << room << " length " << in.size();
            }
        }
    }
}

// Random escape pairs dense and sparse, every length and start, so that
// pairs fall across every step boundary.
TEST(FrameFormat, WideUnescapeMatchesTheBytewiseRuleOverRandomPairs) {
    if (!kernels::unescape_wide_available()) GTEST_SKIP() << "no wide unescaping here";
    for (const unsigned every : {2u, 3u, 9u, 40u}) {
        std::mt19937 gen(every);
        std::vector<std::uint8_t> data;
        while (data.size() < 400) {
            if (gen() % every == 0) {
                data.push_back(ZDLE);
                const std::uint8_t escapes[] = {0x58, 0x50, 0x51, 0x53, 0xD0, 0xD1, 0xD3, 0xD8, 0x4D, ZRUB0, ZRUB1};
                data.push_back(escapes[gen() % std::size(escapes)]);
            } else {
                std::uint8_t v = static_cast<std::uint8_t>(gen());
                while (v == ZDLE || (v & 0x7D) == XON) v = static_cast<std::uint8_t>(gen());
                data.push_back(v);
            }
        }
        for (std::size_t start = 0; start < 3; ++start) {
            for (std::size_t length = 0; start + length <= data.size(); ++length) {
                const std::vector<std::uint8_t> in(data.begin() + static_cast<std::ptrdiff_t>(start),
                                                   data.begin() + static_cast<std::ptrdiff_t>(start + length));
                for (const std::size_t room : {std::size_t{64}, std::size_t{100}, std::size_t{1000}}) {
                    ASSERT_TRUE(unescapes_as_bytewise(in, room))
                        << "a pair every " << every << " bytes, start " << start << " length " << length << " room "
                        << room;
                }
            }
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
