// Windows has no limit on the size of a process's files: the tests that
// need a disk that refuses written data do not run here.
#include "support/pair.h"

namespace rurida::test {

bool FileSizeLimit::supported() { return false; }

FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace rurida::test
