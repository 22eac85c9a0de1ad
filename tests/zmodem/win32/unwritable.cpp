// Under wine a process is never kept out of a directory of its own: wine does
// not check access lists, and the Linux side runs it as the directory's
// owner. The cases that need such a directory do not run here.
#include "zmodem/harness.h"

namespace rurida::test {

bool Unwritable::supported() { return false; }

Unwritable::Unwritable(const std::string& dir) : dir_(dir) {}

Unwritable::~Unwritable() = default;

}  // namespace rurida::test
