// The loop mode's comparison of a received file with its source, on files
// that straddle its 64 KiB reads: the verdict, the received size and where
// the first difference lies.
#include "tools/rurida/verification.cpp"

#include <string>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

using tool::Verdict;

// The cases are laid out around this length: offset 65535 is the last byte of the first read and
// 65536 the first byte of the second. It has to equal the read size of the included code, because
// one expected size below depends on where a read ends.
constexpr std::size_t kChunk = 65536;

// first_difference is compared only for damaged files, so the -1 in the other rows is a filler and
// not a checked result.
struct VerifyCase {
    const char* why;
    std::string source;
    std::string received;
    bool allow_padding;
    Verdict verdict;
    std::int64_t received_size;
    std::int64_t first_difference;
};

// Works on its own copy. Toggling one bit gives a different byte whatever stood there, so the
// files differ at exactly one place; `at` must lie inside the string.
std::string flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

std::vector<VerifyCase> verify_cases() {
    // 68536 bytes, so the second read is a short one of 3000.
    const std::string big = pattern_bytes(kChunk + 3000, 3);
    // Ends exactly with the first read, so anything appended is met only in the next read.
    const std::string exact = pattern_bytes(kChunk, 5);
    // received_size counts what was read before the verdict fell: a flip at 65535 stops after the
    // first read and gives 65536, while one at 65553 gives the whole 68536. Padding is accepted
    // only where allowed, as one run of a single byte, 0x1A or 0, up to 1024 long. With 1025 the
    // file is damaged, and the difference lies at the source's length, 65536.
    return {
        {"same bytes across a read boundary", big, big, false, Verdict::identical, static_cast<std::int64_t>(big.size()), -1},
        {"both empty", "", "", false, Verdict::identical, 0, -1},
        {"a byte differs in the second read", big, flipped(big, kChunk + 17), false, Verdict::damaged,
         static_cast<std::int64_t>(big.size()), static_cast<std::int64_t>(kChunk + 17)},
        {"the last byte of the first read differs", big, flipped(big, kChunk - 1), false, Verdict::damaged,
         static_cast<std::int64_t>(kChunk), static_cast<std::int64_t>(kChunk - 1)},
        {"received ends early, past the first read", big, big.substr(0, kChunk + 10), false, Verdict::incomplete,
         static_cast<std::int64_t>(kChunk + 10), -1},
        {"received ends exactly at a read boundary", big, big.substr(0, kChunk), false, Verdict::incomplete,
         static_cast<std::int64_t>(kChunk), -1},
        {"a block of 0x1A after a source of exactly one read", exact, exact + std::string(1024, '\x1A'), true,
         Verdict::padded, static_cast<std::int64_t>(kChunk + 1024), -1},
        {"zeros as padding", big, big + std::string(100, '\0'), true, Verdict::padded,
         static_cast<std::int64_t>(big.size() + 100), -1},
        {"padding where the protocol carries the length", big, big + std::string(100, '\x1A'), false,
         Verdict::damaged, static_cast<std::int64_t>(big.size() + 100), static_cast<std::int64_t>(big.size())},
        {"more than one block of padding", exact, exact + std::string(1025, '\x1A'), true, Verdict::damaged,
         static_cast<std::int64_t>(kChunk + 1025), static_cast<std::int64_t>(kChunk)},
        {"a padding run that changes its byte", big, big + std::string(50, '\x1A') + std::string(50, '\0'), true,
         Verdict::damaged, static_cast<std::int64_t>(big.size() + 100), static_cast<std::int64_t>(big.size())},
        {"a pad byte that is neither 0x1A nor 0", big, big + std::string(10, 'x'), true, Verdict::damaged,
         static_cast<std::int64_t>(big.size() + 10), static_cast<std::int64_t>(big.size())},
    };
}

TEST(LoopVerification, VerdictSizeAndFirstDifference) {
    ScratchDir dir("tool-verify");
    for (const VerifyCase& c : verify_cases()) {
        SCOPED_TRACE(c.why);
        // Both names are reused for each case, so write_file has to replace the old contents; the
        // empty case follows one of 68536 bytes.
        write_file(dir.file("src"), c.source);
        write_file(dir.file("got"), c.received);
        const tool::Verification v = tool::verify_file(dir.file("src"), dir.file("got"), c.allow_padding);
        // Comparing the texts makes a failure print words, and the std::string makes it compare
        // contents.
        EXPECT_EQ(tool::verdict_text(v.verdict), std::string(tool::verdict_text(c.verdict)));
        EXPECT_EQ(v.received_size, c.received_size);
        if (c.verdict == Verdict::damaged) {
            EXPECT_EQ(v.first_difference, c.first_difference);
        }
    }
}

// The source comes first and the received file second, so swapping the arguments changes the
// verdict for the same absent file.
TEST(LoopVerification, MissingFiles) {
    ScratchDir dir("tool-verify-missing");
    write_file(dir.file("src"), "abc");
    EXPECT_EQ(tool::verify_file(dir.file("src"), dir.file("none"), false).verdict, Verdict::missing);
    // A received file whose source has gone cannot be vouched for.
    EXPECT_EQ(tool::verify_file(dir.file("none"), dir.file("src"), false).verdict, Verdict::damaged);
}

}  // namespace
}  // namespace rurida::test
