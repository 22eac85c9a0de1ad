// What the tests may do to files on Windows: a file opened deny-write cannot
// be shrunk by anyone else, and there is no limit on the size of a process's
// files, so the tests that need a disk refusing written data do not run.
#include "support/pair.h"

namespace rurida::test {

bool host_enforces_sharing() { return true; }

bool FileSizeLimit::supported() { return false; }

FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace rurida::test
