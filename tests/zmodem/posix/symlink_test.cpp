// Symlinks in the receiving directory: POSIX only.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "zmodem/harness.h"

namespace rurida::test {
namespace {

constexpr std::size_t LENGTH = 50000;

// A symlink of the announced name may point outside the receiving directory;
// resuming would write through it. The file is not stored: refused.
TEST(ZmodemPlacing, ASymlinkIsNeverContinued) {
    ScratchDir out("zlink-out");
    ScratchDir in("zlink-in");
    ScratchDir elsewhere("zlink-else");
    const std::string sent = pattern_bytes(LENGTH, 22);
    write_file(out.file("data.bin"), sent);
    const std::string target = elsewhere.file("victim");
    write_file(target, sent.substr(0, 10000));
    ASSERT_EQ(symlink(target.c_str(), in.file("data.bin").c_str()), 0);

    Relayed r(out.file("data.bin"), in.path(), XF_RESUME);
    ASSERT_TRUE(r.run_to_end());
    EXPECT_EQ(r.receiver().status, XFER_FILE_ERROR) << describe_zmodem(r.receiver());
    EXPECT_EQ(r.receiver().file_outcome, XF_OUTCOME_REFUSED);
    const std::vector<std::string> answers = r.receiver_wire().headers();
    EXPECT_NE(std::find(answers.begin(), answers.end(), "ZSKIP 0"), answers.end());
    EXPECT_EQ(read_file(target), sent.substr(0, 10000)) << "the link's target is untouched";
}

}  // namespace
}  // namespace rurida::test
