#include "received_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shown_name.h"

namespace rurida::tool {

namespace {

std::string block_path(const XferControlBlock& b) { return std::string(b.file_name, strnlen(b.file_name, sizeof b.file_name)); }

// "dir/" of "dir/name", "" for a bare name.
std::string directory_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool exists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

}  // namespace

std::string announced_name(const XferControlBlock& b) {
    if (b.received_name != nullptr && b.received_name[0] != '\0') {
        return std::string(b.received_name, strnlen(b.received_name, XFER_NAME_MAX + 1));
    }
    const std::string path = block_path(b);
    return path.substr(directory_part(path).size());
}

int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the no-replace rename: a hard link cannot take
    // an existing name either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    // Nor hard links (FAT): look, then rename; only a file made between the
    // two could be replaced.
    struct stat st {};
    if (exists(to, st)) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Settled settle_cut_name(const XferControlBlock& b, Existing existing) {
    Settled s;
    s.path = block_path(b);
    const std::string stand_in = shown(s.path.substr(directory_part(s.path).size()));
    if (b.received_name == nullptr || b.received_name[0] == '\0') {
        s.name_unknown = true;
        s.note = "stored as " + stand_in + ": the whole name is not known (longer than " +
                 std::to_string(XFER_NAME_MAX) + " bytes, or cut short by the sender)";
        return s;
    }
    const std::string whole = announced_name(b);
    const std::string target = directory_part(s.path) + whole;
    struct stat st {};
    if (existing == Existing::skip && exists(target, st)) {
        (void)::unlink(s.path.c_str());
        s.path = target;
        s.skipped = true;
        return s;
    }
    int error = 0;
    if (existing == Existing::overwrite && exists(target, st)) {
        // Only a regular file is replaced: a directory or a link of that
        // name is not the user's old copy of this file.
        error = S_ISREG(st.st_mode) ? (::rename(s.path.c_str(), target.c_str()) == 0 ? 0 : errno) : EEXIST;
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

std::string refusal_reason(const XferControlBlock& b, Existing existing, bool allow_dot_names) {
    const std::string name = announced_name(b);
    if (name.empty() || name == "." || name == "..") return "the name is not allowed";
    if (name[0] == '.' && !allow_dot_names) return "names beginning with '.' are stored only with --allow-dot-names";
    const std::string path = block_path(b);
    const std::string directory = directory_part(path);
    if (::access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) != 0) {
        return std::string("the receiving directory cannot be written: ") + std::strerror(errno);
    }
    struct stat st {};
    if (exists(directory + name, st)) {
        if (S_ISDIR(st.st_mode)) return "a directory of that name is in the way";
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
