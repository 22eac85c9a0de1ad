// Names as the command prints them. A name comes from the peer or from the
// file system, and any byte may be in it; printed raw, ESC and the other
// control bytes would reach the terminal as commands (a window title,
// colours, a cursor moved over earlier lines).
#pragma once

#include <string>
#include <string_view>

namespace rurida::tool {

// The name with every byte that a terminal could act on written out:
// \e \a \b \f \n \r \t \v for those controls, \xNN (two lower-case hex
// digits) for the other bytes below 0x20, for 0x7F, for bytes that are not
// part of a valid UTF-8 character, and for the UTF-8 forms of the C1
// controls U+0080 to U+009F; a backslash is doubled, so the text reads back
// to one name only. Printable ASCII and other UTF-8 characters pass.
[[nodiscard]] std::string shown(std::string_view name);

}  // namespace rurida::tool
