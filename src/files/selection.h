// File selection for the senders and naming for the receivers.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::files {

enum SelectOperation : int { SELECT_FIRST = 0, SELECT_NEXT = 1 };

// The next file to send from the pattern held in search_name (the block's own
// file_name): 0 and the name part of search_name replaced by the file found,
// its size and date in `search`; -1 when no further file is found (search_name
// unchanged). Only regular files that are not hidden are selected; files
// whose path would not fit the 63 characters of file_name and files of 2^31
// bytes or more are passed over.
[[nodiscard]] int select_file(int operation, char* search_name, SearchRecord& search);

// Receivers' existence test of file_name, taken literally (never as a
// pattern): 0 when an entry of that name exists, whatever its kind (a
// dangling symlink included), with its size, date and time (those of the
// symlink's target when it has one, an odd second in found_time's high half
// as the search gives it; date and time 0 when a DOS date cannot hold them) and name in b.search; -1 otherwise. b.search's own search is
// left alone.
[[nodiscard]] int find_existing(XferControlBlock& b);

// Changes the last character of file_name to the first of "#$%^&()_-{}" that
// names no existing entry: 0, or -1 when all eleven are taken.
[[nodiscard]] int make_unique_name(XferControlBlock& b);

// The receivers' check of a received name before they create its file. 0
// when the file may be created under file_name: the name is allowed and, for
// a cut name (XF_NAME_CUT), the first of its stand-ins "~1" to "~9" that
// names no existing entry is now in file_name, so a cut name never reaches an
// existing file. -1 when the file is to be refused: an empty name, "." or
// "..", a name beginning with "." without XF_DOT_NAMES, or a cut name whose
// nine stand-ins are all taken. Uses b.search as find_existing does.
[[nodiscard]] int place_received_name(XferControlBlock& b);

// True when the path names a regular file itself (not a symlink, device or
// directory) whose size the protocols' positions can describe: the only kind
// of existing entry a receiver may continue writing.
[[nodiscard]] bool resumable(const char* path);

// False for an open file whose size cannot be described by the protocols'
// signed 32-bit positions and lengths (2^31 bytes or more), and for a handle
// that dos_open or dos_create did not hand out.
[[nodiscard]] bool size_describable(std::int32_t handle);

// Ends a search that is still open in the record (a transfer that stops
// before its search has run out). Safe on any record contents.
void end_search(SearchRecord& search);

}  // namespace rurida::files
