#include "received_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "shown_name.h"

namespace rurida::tool {

namespace {

// The length is bounded by the array, so a name that fills it with no terminator is not read past
// its end.
std::string block_path(const XferControlBlock& b) { return std::string(b.file_name, strnlen(b.file_name, sizeof b.file_name)); }

// "dir/" of "dir/name", "" for a bare name.
std::string directory_part(const std::string& path) {
    const auto slash = host::last_separator(path);
    // The separator stays in the result: "in/a.txt" gives "in/", whose length 3 is where the name
    // starts, and directory + name joins without adding one.
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

std::string announced_name(const XferControlBlock& b) {
    if (b.received_name != nullptr && b.received_name[0] != '\0') {
        return std::string(b.received_name, strnlen(b.received_name, XFER_NAME_MAX + 1));
    }
    const std::string path = block_path(b);
    return path.substr(directory_part(path).size());
}

int rename_no_replace(const std::string& from, const std::string& to) { return host::rename_no_replace(from, to); }

Settled settle_cut_name(const XferControlBlock& b, Existing existing) {
    Settled s;
    s.path = block_path(b);
    const std::string stand_in = shown(s.path.substr(directory_part(s.path).size()));
    // Without the name sent there is no rename target, so this returns before the file system is
    // touched.
    if (b.received_name == nullptr || b.received_name[0] == '\0') {
        s.name_unknown = true;
        s.note = "stored as " + stand_in + ": the whole name is not known (longer than " +
                 std::to_string(XFER_NAME_MAX) + " bytes, or cut short by the sender)";
        return s;
    }
    const std::string whole = announced_name(b);
    const std::string target = directory_part(s.path) + whole;
    const host::Entry there = host::look(target, false);
    const bool exists = there.kind != host::Kind::missing;
    if (existing == Existing::skip && exists) {
        host::remove_entry(s.path);
        s.path = target;
        s.skipped = true;
        return s;
    }
    int error = 0;
    // Overwrite with no entry seen takes the other branch, so an entry that appears after the look
    // gives an error instead of being replaced.
    if (existing == Existing::overwrite && exists) {
        // Only a regular file is replaced: a directory or a link of that
        // name is not the user's old copy of this file.
        error = there.kind == host::Kind::regular ? host::rename_replacing(s.path, target) : EEXIST;
    } else {
        error = rename_no_replace(s.path, target);
    }
    if (error == 0) {
        s.path = target;
        return s;
    }
    s.note = "stored as " + stand_in + ": " + shown(whole) +
             (error == EEXIST || error == ENOTEMPTY || error == EISDIR ? std::string(" exists")
                                                                      : std::string(" cannot be made: ") + std::strerror(error));
    return s;
}

// The first matching reason wins: the name itself, then the directory, then an entry in the way,
// then the general text.
std::string refusal_reason(const XferControlBlock& b, Existing existing, bool allow_dot_names) {
    const std::string name = announced_name(b);
    if (name.empty() || name == "." || name == "..") return "the name is not allowed";
    if (name[0] == '.' && !allow_dot_names) return "names beginning with '.' are stored only with --allow-dot-names";
    if (std::string why = host::unkeepable_name_reason(name); !why.empty()) return why;
    const std::string path = block_path(b);
    const std::string directory = directory_part(path);
    // A bare name has an empty directory part, which means the current directory.
    if (const int error = host::can_write_into(directory.empty() ? "." : directory); error != 0) {
        return std::string("the receiving directory cannot be written: ") + std::strerror(error);
    }
    const host::Entry there = host::look(directory + name, false);
    if (there.kind != host::Kind::missing) {
        if (there.kind == host::Kind::directory) return "a directory of that name is in the way";
        if (existing == Existing::overwrite) return "the existing file of that name cannot be replaced";
        if (existing == Existing::unique || existing == Existing::resume) {
            return (b.flags & XF_NAME_CUT) != 0 ? "the name does not fit and no stand-in name is free"
                                                 : "a file of that name exists and no free name is left";
        }
        return "a file of that name exists";
    }
    if ((b.flags & XF_NAME_CUT) != 0) return "the name does not fit and no stand-in name is free";
    return "the file cannot be created";
}

// Unique and overwrite have no skip text of their own and leave the switch for the general one.
std::string skip_reason(Existing existing) {
    switch (existing) {
    case Existing::skip: return "a file of that name exists (--skip-existing)";
    case Existing::resume: return "a file of that name is at least as long, so it is taken as complete (--resume)";
    case Existing::unique:
    case Existing::overwrite: break;
    }
    return "passed over by the receive options";
}

}  // namespace rurida::tool
