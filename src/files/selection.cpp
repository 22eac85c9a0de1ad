#include "files/selection.h"

#include <cstring>
#include <string_view>

#include "files/path.h"
#include "files/search.h"

namespace rurida::files {
namespace {

constexpr std::size_t NAME_ROOM = sizeof(XferControlBlock{}.file_name);  // 63 characters and NUL
// The protocols carry lengths and positions as signed 32-bit numbers.
constexpr std::int64_t SIZE_LIMIT = std::int64_t{1} << 31;

constexpr char kUniqueCandidates[] = "#$%^&()_-{}";

}  // namespace

int select_file(int operation, char* search_name, SearchRecord& search) {
    if (search_name == nullptr) return -1;
    const std::size_t n = strnlen(search_name, NAME_ROOM);
    if (n == 0 || n == NAME_ROOM) return -1;
    const std::size_t d = directory_length(search_name);

    std::int64_t size = 0;
    int found = -1;
    if (operation == SELECT_FIRST) {
        found = search_first(search, 0, search_name, &size);
    } else if (operation == SELECT_NEXT) {
        found = search_next(search, &size);
    }
    // Files that file_name cannot name, or whose size the protocols cannot
    // describe, are passed over.
    while (found == 0 && (d + std::strlen(search.found_name) >= NAME_ROOM || size >= SIZE_LIMIT)) {
        found = search_next(search, &size);
    }
    if (found != 0) return -1;
    std::memcpy(search_name + d, search.found_name, std::strlen(search.found_name) + 1);
    return 0;
}

int make_unique_name(XferControlBlock& b) {
    const std::size_t n = strnlen(b.file_name, NAME_ROOM);
    if (n == 0 || n == NAME_ROOM) return -1;
    const std::size_t last = n - 1;
    for (const char candidate : std::string_view(kUniqueCandidates)) {
        b.file_name[last] = candidate;
        if (find_existing(b) != 0) return 0;
    }
    return -1;
}

int place_received_name(XferControlBlock& b) {
    if (!name_part_usable(b.file_name)) return -1;
    char* name = b.file_name + directory_length(b.file_name);
    // Names such as .bashrc or .ssh change how programs behave in the
    // receiving directory: a peer sets them only when the user allows it.
    if (name[0] == '.' && (b.flags & XF_DOT_NAMES) == 0) return -1;
    if (!host_name_allowed(name)) return -1;
    if ((b.flags & XF_NAME_CUT) == 0) return 0;
    char* mark = std::strrchr(name, STAND_IN_MARK);
    if (mark == nullptr || mark[1] < '1' || mark[1] > '9') return -1;
    for (char digit = '1'; digit <= '9'; ++digit) {
        mark[1] = digit;
        if (find_existing(b) != 0) return 0;
    }
    return -1;
}

}  // namespace rurida::files
