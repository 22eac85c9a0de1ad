// The small set of files the loop mode sends when it is given none: text,
// every byte value, random data, an empty file, sizes around the block sizes.
#pragma once

#include <string>
#include <vector>

namespace rurida::tool {

// Writes the files into `directory`; their paths, or empty with `error`.
[[nodiscard]] std::vector<std::string> make_sample_set(const std::string& directory, std::string& error);

}  // namespace rurida::tool
