// The dates of a file, by handle through the host's get_file_time and
// set_file_time, and by name: the file is opened, dated or read through its
// handle, and closed on every path once it was opened.
#include <cstdint>

#include "files/dos_calls.h"
#include "rurida32.h"

namespace rurida::files {
namespace {

// Open modes of the two calls: others may go on reading and writing the file.
constexpr std::uint32_t MODE_READ_DENY_NONE = 0x40;
constexpr std::uint32_t MODE_READ_WRITE_DENY_NONE = 0x42;

}  // namespace
}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_getfdate(int32_t handle, uint16_t* date, uint16_t* time) noexcept {
    if (date == nullptr || time == nullptr) return -1;
    uint32_t whole_date = 0;
    uint32_t whole_time = 0;
    if (files::get_file_time(handle, whole_date, whole_time) != 0) return -1;
    // Sixteen bits hold the words alone: an odd second reads one less.
    *date = static_cast<uint16_t>(whole_date);
    *time = static_cast<uint16_t>(whole_time);
    return 0;
}

extern "C" RURIDA32_API int32_t dos_setfdate(int32_t handle, uint32_t date, uint32_t time) noexcept {
    return files::set_file_time(handle, date, time);
}

extern "C" RURIDA32_API int32_t dos_getfiledatetime(const char* path, uint32_t* date, uint32_t* time) noexcept {
    if (date != nullptr) *date = 0;
    if (time != nullptr) *time = 0;
    if (path == nullptr || date == nullptr || time == nullptr) return -1;
    const int32_t handle = dos_open(path, files::MODE_READ_DENY_NONE);
    if (handle == -1) return -1;
    uint32_t dos_date = 0;
    uint32_t dos_time = 0;
    const int32_t result = files::get_file_time(handle, dos_date, dos_time);
    (void)dos_close(handle);
    if (result != 0) return -1;
    *date = dos_date;
    *time = dos_time;
    return 0;
}

extern "C" RURIDA32_API int32_t dos_setfiledatetime(const char* path, uint32_t date, uint32_t time) noexcept {
    if (path == nullptr) return -1;
    const int32_t handle = dos_open(path, files::MODE_READ_WRITE_DENY_NONE);
    if (handle == -1) return -1;
    const int32_t result = dos_setfdate(handle, date, time);
    (void)dos_close(handle);
    return result;
}
