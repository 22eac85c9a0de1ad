/*
 * Collects files from different places into one directory of links and takes that directory away
 * again. LinkDirectory::create puts each path through unsendable_reason, a check for a repeated
 * base name, path resolution and the linking itself; a file that fails a step adds one line to
 * problems, and the loop goes on. names_ and sources_ grow together, so one index means the same
 * file in both. The destructor walks removal_ in order, which is why its order matters.
 */
#include "link_directory.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "host.h"
#include "shown_name.h"

namespace rurida::tool {

// The loop stops at one character, so "/" keeps its separator and gives an empty name, which
// unsendable_reason turns down.
std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && host::last_separator(p) == p.size() - 1) p.pop_back();
    const auto slash = host::last_separator(p);
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string unsendable_reason(const std::string& file, std::size_t max_name) {
    // Following links judges a link by the file it points to; a dangling one ends up as missing.
    const host::Entry entry = host::look(file, true);
    if (entry.kind == host::Kind::missing) {
        // A 32-bit build cannot even describe the size.
        if (entry.error == EOVERFLOW) return "is 2 GiB or larger, more than the protocols can describe";
        return std::strerror(entry.error);
    }
    if (entry.kind == host::Kind::directory) return "is a directory";
    if (entry.kind != host::Kind::regular) return "is not a regular file";
    // Positions and lengths on the line are signed 32-bit numbers.
    if (entry.size >= (std::int64_t{1} << 31)) return "is 2 GiB or larger, more than the protocols can describe";
    if (const int error = host::can_read(file); error != 0) return std::strerror(error);
    const std::string name = base_name(file);
    if (name.empty() || name == "/" || name == "." || name == "..") return "has no file name";
    if (name[0] == '.') return "has a name beginning with '.', which the sender passes over as hidden";
    if (name.size() > max_name) return "has a name longer than " + std::to_string(max_name) + " characters";
    return "";
}

std::string make_private_directory(const char* prefix) { return host::make_private_directory(prefix); }

void remove_tree(const std::string& path) { host::remove_tree(path); }

std::unique_ptr<LinkDirectory> LinkDirectory::create(const std::vector<std::string>& files, std::size_t max_name,
                                                     std::vector<std::string>& problems, std::string& error) {
    std::unique_ptr<LinkDirectory> dir(new LinkDirectory());
    dir->path_ = host::make_names_directory("rurida-");
    if (dir->path_.empty()) {
        error = std::string("cannot make a private directory: ") + std::strerror(errno);
        return nullptr;
    }
    std::set<std::string> taken;
    for (const std::string& file : files) {
        const std::string reason = unsendable_reason(file, max_name);
        if (!reason.empty()) {
            problems.push_back(shown(file) + ": " + reason);
            continue;
        }
        const std::string name = base_name(file);
        // The first file keeps the name: after "x/log" a later "y/log" is refused, even when
        // linking the first one then fails.
        if (!taken.insert(name).second) {
            problems.push_back(shown(file) + ": another file of the same name, " + shown(name) + ", is already in the batch");
            continue;
        }
        // A relative target would be looked up from the link's own directory, so the link gets the
        // resolved path.
        const std::string resolved = host::resolved_path(file);
        if (resolved.empty()) {
            problems.push_back(shown(file) + ": " + std::strerror(errno));
            continue;
        }
        const std::string link = dir->path_ + "/" + name;
        if (const int failed = host::link_file(resolved, link); failed != 0) {
            problems.push_back(shown(file) + ": cannot link it for the batch: " + std::strerror(failed));
            continue;
        }
        dir->names_.push_back(name);
        dir->sources_.push_back(resolved);
        dir->removal_.push_back(link);
    }
    // The directory goes last because it can be removed only once its links are gone.
    dir->removal_.push_back(dir->path_);
    return dir;
}

LinkDirectory::~LinkDirectory() {
    for (const std::string& p : removal_) host::remove_entry(p);
}

}  // namespace rurida::tool
