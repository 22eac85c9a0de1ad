// Wildcard searches with FindFirstFileA / FindNextFileA, one per
// SearchRecord. The file system matches the pattern, with its own rules for
// letter case. The record's find_handle is the HANDLE of the search, and a
// process-wide registry knows which record owns each open one, so a record
// with garbage contents can neither reach another search nor close a handle
// it does not own.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>

#include "files/attributes.h"
#include "files/path.h"
#include "files/search.h"
#include "files/selection.h"
#include "files/win32/host_handle.h"

namespace rurida::files {
namespace {

constexpr std::size_t PATH_ROOM = sizeof(SearchRecord{}.search_path);
constexpr std::size_t FOUND_NAME_ROOM = sizeof(SearchRecord{}.found_name);

class SearchRegistry {
public:
    // Takes the search out of the registry while it is used. False when the
    // handle is not an open search of this record.
    [[nodiscard]] bool take(const SearchRecord& record, HANDLE& out) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = open_.find(record.find_handle);
        if (it == open_.end() || it->second != &record) return false;
        out = host_handle(it->first);
        open_.erase(it);
        return true;
    }

    [[nodiscard]] bool keep(const SearchRecord& record, std::int32_t handle) {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            open_[handle] = &record;
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    std::mutex lock_;
    std::map<std::int32_t, const SearchRecord*> open_;
};

SearchRegistry& registry() {
    static SearchRegistry searches;
    return searches;
}

// Takes the entry into the record when the mask lets it through and its path
// fits: true. Hidden, system and directory entries pass only when the mask
// shares a bit with them.
[[nodiscard]] bool take_entry(SearchRecord& record, const WIN32_FIND_DATAA& entry, std::int64_t* size) {
    const std::uint32_t a = entry.dwFileAttributes & DOS_ATTR_MASK;
    if ((a & DOS_ATTR_SPECIAL) != 0 && (record.attribute_mask == 0 || (record.attribute_mask & a) == 0)) {
        return false;
    }
    const std::size_t d = static_cast<std::size_t>(record.directory_length);
    const std::size_t name_length = std::strlen(entry.cFileName);
    if (d + name_length + 1 > PATH_ROOM || name_length + 1 > FOUND_NAME_ROOM) return false;
    std::uint32_t date = 0;
    std::uint32_t time = 0;
    // A time before 1980 or after 2107 has no DOS words: the entry is
    // reported undated rather than ending the search, which would drop every
    // later file of a batch unnoticed.
    if (!filetime_to_dos_values(entry.ftLastWriteTime, date, time)) date = time = 0;
    record.found_time = time;
    record.found_date = date;
    record.found_size = entry.nFileSizeLow;
    std::memcpy(record.found_name, entry.cFileName, name_length + 1);
    std::memcpy(record.search_path + d, entry.cFileName, name_length + 1);
    if (size != nullptr) {
        *size = (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    }
    return true;
}

}  // namespace

int search_next(SearchRecord& record, std::int64_t* size) {
    WIN32_FIND_DATAA entry{};
    HANDLE search = INVALID_HANDLE_VALUE;
    const bool first = record.started == 0;
    if (first) {
        if (strnlen(record.search_path, PATH_ROOM) == PATH_ROOM) return -1;
        record.directory_length = static_cast<std::int32_t>(directory_length(record.search_path));
        search = FindFirstFileA(record.search_path, &entry);
        record.find_handle = dos_handle(search);
        if (record.find_handle == -1) return -1;
    } else {
        // An ended search, or a handle that is not this record's: nothing to read.
        if (!registry().take(record, search)) return -1;
        if (!FindNextFileA(search, &entry)) {
            FindClose(search);
            return -1;
        }
    }
    while (!take_entry(record, entry, size)) {
        if (!FindNextFileA(search, &entry)) {
            FindClose(search);
            // Nothing matched at all: the search is set up again, not ended,
            // so the next call looks afresh.
            if (first) record.find_handle = -1;
            return -1;
        }
    }
    record.started = 1;
    if (!registry().keep(record, record.find_handle)) {
        FindClose(search);
        record.find_handle = -1;
    }
    return 0;
}

void end_search(SearchRecord& search) {
    HANDLE open = INVALID_HANDLE_VALUE;
    if (registry().take(search, open)) FindClose(open);
}

}  // namespace rurida::files
