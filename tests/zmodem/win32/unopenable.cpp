// The file held open sharing nothing: every other open fails with a sharing
// violation, while a search still lists it.
#include <windows.h>

#include "zmodem/harness.h"

namespace rurida::test {

Unopenable::Unopenable(const std::string& path) {
    const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (held == INVALID_HANDLE_VALUE) return;
    saved_[0] = reinterpret_cast<std::uintptr_t>(held);
    ok_ = true;
}

Unopenable::~Unopenable() {
    if (ok_) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(saved_[0])));
}

}  // namespace rurida::test
