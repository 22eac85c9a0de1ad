// Local paths on POSIX: "/" alone separates; a backslash or a colon is part
// of a name.
#include <gtest/gtest.h>

#include "files/path.h"

namespace {

TEST(PosixPaths, OnlySlashEndsADirectoryPart) {
    EXPECT_EQ(rurida::files::directory_length("C:\\IN\\X"), 0u);
    EXPECT_EQ(rurida::files::directory_length("a:b"), 0u);
    EXPECT_EQ(rurida::files::directory_length("in\\x/y"), 5u);
    EXPECT_TRUE(rurida::files::host_name_allowed("COM1"));
}

}  // namespace
