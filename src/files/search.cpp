/*
 * Sets a SearchRecord up for a new wildcard search, then leaves opening it and fetching entries to
 * search_next.
 */
#include "files/search.h"

#include <cstring>

#include "files/attributes.h"
#include "files/path.h"
#include "files/selection.h"

namespace rurida::files {

int search_first(SearchRecord& record, std::uint32_t attributes, const char* pattern, std::int64_t* size) {
    constexpr std::size_t PATH_ROOM = sizeof(SearchRecord{}.search_path);
    if (pattern == nullptr) return -1;
    const std::size_t length = strnlen(pattern, PATH_ROOM);
    if (length == PATH_ROOM) return -1;
    // Must come before find_handle is reset: the open search is looked up by that handle and would
    // otherwise leak.
    end_search(record);
    record.find_handle = -1;
    record.attribute_mask = attributes & DOS_ATTR_MASK;
    record.attributes = static_cast<std::uint8_t>(attributes);
    record.directory_length = static_cast<std::int32_t>(directory_length(pattern));
    // memmove, since pattern may point into this record's own search_path.
    std::memmove(record.search_path, pattern, length + 1);
    // Zero makes search_next open search_path as a pattern.
    record.started = 0;
    return search_next(record, size);
}

}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_getfirstfile(SearchRecord* record, uint32_t attributes,
                                                 const char* pattern) noexcept {
    if (record == nullptr) return -1;
    return files::search_first(*record, attributes, pattern);
}

// The record must stay at one address between calls: a copy of a started record owns no search and
// gets -1.
extern "C" RURIDA32_API int32_t dos_getnextfile(SearchRecord* record) noexcept {
    if (record == nullptr) return -1;
    return files::search_next(*record);
}
