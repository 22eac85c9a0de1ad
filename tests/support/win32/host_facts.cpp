// What the tests may do to files on Windows: a file opened deny-write cannot
// be shrunk by anyone else, and there is no limit on the size of a process's
// files, so the tests that need a disk refusing written data do not run.
#include <windows.h>

#include "support/pair.h"

namespace rurida::test {

bool host_enforces_sharing() { return true; }

namespace {

// FILETIME counts 100 ns from 1601; 1970 is 11644473600 seconds later.
constexpr long long UNIX_EPOCH_SECONDS = 11644473600LL;

HANDLE open_for_times(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

long long mtime_of(const std::string& path) {
    const HANDLE h = open_for_times(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILETIME written{};
    const bool read = GetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
    if (!read) return -1;
    const long long ticks = (static_cast<long long>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return ticks / 10000000 - UNIX_EPOCH_SECONDS;
}

bool set_mtime(const std::string& path, long long seconds) {
    const HANDLE h = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return false;
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + UNIX_EPOCH_SECONDS) * 10000000ULL;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(h, nullptr, nullptr, &written) != 0;
    CloseHandle(h);
    return set;
}

bool FileSizeLimit::supported() { return false; }

FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace rurida::test
