// What the command does with a received file's name beyond what the
// library does: a file stored under a stand-in (its name did not fit the
// control block) gets its whole name back, and a file that was turned away
// or skipped gets a reason the user can act on.
#pragma once

#include <string>

#include "arguments.h"
#include "rurida32.h"

namespace rurida::tool {

struct Settled {
    std::string path;  // where the file is now (the block's path when nothing was done)
    bool skipped = false;  // removed: --skip-existing and the whole name exists
    std::string note;      // for the user when the file keeps its stand-in; "" otherwise
    bool name_unknown = false;  // the block does not hold the name sent: the file is not under it
};

// For a file received whole under a stand-in (XF_NAME_CUT, outcome DONE, the
// file closed): renames it to the whole name in the same directory without
// replacing an existing entry; with --overwrite an existing regular file is
// replaced; with --skip-existing an existing name means the stand-in is
// removed and the file skipped. Otherwise, and when the block does not
// hold the whole name (longer than 255 bytes, or cut by the sender), the
// file keeps its stand-in and the note says why.
[[nodiscard]] Settled settle_cut_name(const XferControlBlock& b, Existing existing);

// Why a received file was refused, as far as the command can tell from the
// name, the options and the receiving directory.
[[nodiscard]] std::string refusal_reason(const XferControlBlock& b, Existing existing, bool allow_dot_names);

// Why a received file was skipped by the receive options.
[[nodiscard]] std::string skip_reason(Existing existing);

// The name the sender gave (its last component) when the block knows it
// whole, else the name part of the block's path.
[[nodiscard]] std::string announced_name(const XferControlBlock& b);

// Renames without replacing an existing entry: 0, or the errno (EEXIST when
// `to` exists).
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace rurida::tool
