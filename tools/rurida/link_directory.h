// The library sends what one wildcard pattern selects, so several files from
// anywhere go out as one batch through a private directory that holds a link
// to each, under its base name. The directory is removed on every way out.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace rurida::tool {

class LinkDirectory {
public:
    // Links every sendable file; each file that cannot be sent is described
    // in `problems` and left out. Null with `error` when the directory
    // itself cannot be made. Names longer than max_name are refused: the
    // control block holds 63 characters of path.
    [[nodiscard]] static std::unique_ptr<LinkDirectory> create(const std::vector<std::string>& files,
                                                               std::size_t max_name,
                                                               std::vector<std::string>& problems,
                                                               std::string& error);
    ~LinkDirectory();
    LinkDirectory(const LinkDirectory&) = delete;
    LinkDirectory& operator=(const LinkDirectory&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Names of the links, in the order of the command line.
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
    // The file a link stands for.
    [[nodiscard]] const std::vector<std::string>& sources() const { return sources_; }
    // Every link, then the directory: what a forced exit must remove.
    [[nodiscard]] const std::vector<std::string>& removal_paths() const { return removal_; }

private:
    LinkDirectory() = default;
    std::string path_;
    std::vector<std::string> names_, sources_, removal_;
};

// The reason a file cannot be sent by name, or "" when it can.
[[nodiscard]] std::string unsendable_reason(const std::string& file, std::size_t max_name);

// The last component of a path ("a/b/" gives "b").
[[nodiscard]] std::string base_name(const std::string& path);

// A private directory under $TMPDIR (or /tmp): "" on failure.
[[nodiscard]] std::string make_private_directory(const char* prefix);

// Removes a directory tree that this program made (no links are followed).
void remove_tree(const std::string& path);

}  // namespace rurida::tool
