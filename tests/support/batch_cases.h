// Batches that every batch engine carries the same way: our sender to our
// receiver on the Pair, whatever the protocol.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>


namespace rurida::test {

// Files dated to the second, odd and even, sent in one batch of `protocol`
// on the Pair: each arrives whole with its own second, though the DOS time
// words keep even seconds only.
void expect_pair_keeps_the_seconds(std::int32_t protocol);

// Two names too long for the receiving directory that share their beginning
// and extension: each gets a stand-in of its own, beside a file that already
// holds the first stand-in, under every receive option. With the names cut to
// what fits, the second file was resumed onto the first or replaced it.
void expect_long_names_sharing_their_beginning_become_two_files(std::int32_t protocol);

}  // namespace rurida::test
