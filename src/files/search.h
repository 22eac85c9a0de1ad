// Wildcard searches over a directory, one per SearchRecord. The record's
// find_handle is the id of an open search in a process-wide registry that
// also knows which record owns it, so a record with garbage contents can
// neither crash the search nor end someone else's.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::files {

// Sets the record up for a new search of `pattern` (ending a search the same
// record still holds open) and returns the first entry as search_next does.
// -1 without touching the record for a null pattern or one that does not fit
// search_path.
[[nodiscard]] int search_first(SearchRecord& record, std::uint32_t attributes, const char* pattern,
                               std::int64_t* size = nullptr);

// The next entry that matches the name part of the pattern and passes the
// attribute mask: 0 with found_* and search_path filled (and *size, when
// given, the entry's whole size), or -1 when no entry is left (the directory
// is then closed). found_time holds an odd second in its high half
// (dos_datetime.h), so the senders announce the entry's own second. Entries whose path would not fit search_path and entries
// that cannot be examined (a dangling symlink) are passed over; an entry
// whose time a DOS date cannot hold is reported with date and time 0.
[[nodiscard]] int search_next(SearchRecord& record, std::int64_t* size = nullptr);

// end_search (selection.h) closes a search that a record still holds open.

}  // namespace rurida::files
