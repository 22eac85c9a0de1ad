// Paths on this host. Local paths end their directory part with one of the
// host's separators ("/" on POSIX; "\", "/" and ":" on Windows, where a drive
// letter ends with ":"); names that come from a peer are cut after their last
// "\", "/" or ":" whatever the host.
#pragma once

#include <cstddef>

namespace rurida::files {

// A received name too long for file_name is stored under a stand-in: its
// beginning, this mark, a digit 1-9 and its extension.
constexpr char STAND_IN_MARK = '~';

// The characters that end a directory part in a local path (host part).
extern const char LOCAL_SEPARATORS[];

// Length of the directory part of a local path: every character up to and
// including its last separator; 0 when it has none.
[[nodiscard]] std::size_t directory_length(const char* path);

// Start of the last component of a name received from a peer: the character
// after its last "\", "/" or ":" within [name, name + length).
[[nodiscard]] std::size_t received_name_start(const char* name, std::size_t length);

// True when the name part of a local path is usable as the name of a new file:
// not empty, not "." and not "..".
[[nodiscard]] bool name_part_usable(const char* path);

// False for a received name that this host's file system would not store as
// a file of that name (host part): on Windows device names such as CON or
// COM1, characters it forbids, and a name ending in "." or " ", which it would
// drop.
[[nodiscard]] bool host_name_allowed(const char* name);

}  // namespace rurida::files
