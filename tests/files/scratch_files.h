// Small helpers for the file-service tests: descriptor counts, modes and the
// working directory, read through the host independently of the calls under
// test (file times: support/pair.h).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "support/pair.h"

namespace rurida::test {

// Descriptors the process holds open: a leak shows as a higher count.
inline int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Restores the working directory after a test changes it.
class InDirectory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

private:
    char saved_[4096] = {};
};

}  // namespace rurida::test
