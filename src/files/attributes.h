// DOS attribute bits of host files.
#pragma once

#include <cstdint>

namespace rurida::files {

// The bits that pass in and out of the file calls.
constexpr std::uint32_t DOS_ATTR_MASK = 0x37;
// Hidden, system or directory: the entries a search passes over unless asked.
constexpr std::uint32_t DOS_ATTR_SPECIAL = 0x16;

// Attributes of an entry from its mode bits (st_mode, symlinks followed) and
// its name (the last component, no directory): read-only when the owner may
// not write, hidden when the name begins with "." (but is not "." or ".."),
// system when it is neither a regular file nor a directory, directory, and
// archive for every regular file.
[[nodiscard]] std::uint32_t dos_attributes(std::uint32_t mode, const char* name);

// The last component of a path for dos_attributes: trailing "/" ignored.
[[nodiscard]] const char* last_component(const char* path, char (&scratch)[256]);

}  // namespace rurida::files
