// The dated files the interop tests exchange with the classic tools.
#pragma once

#include <gtest/gtest.h>

#include "support/peers.h"

namespace rurida::test {

// Adds three dated files of 2000 bytes to those `f` sends; two of them are a
// second apart and share their DOS words.
[[nodiscard]] ::testing::AssertionResult add_timed_files(PeerFiles& f);
// Every file sent arrived with its bytes and its own second.
void expect_times(const PeerFiles& f);

}  // namespace rurida::test
