// The working directory of loop's two ends: the sender's files and the
// destination both within a few characters of it, so that the sender's
// pattern and the receiver's name fit the control block whatever the paths
// are. On Linux it is a private directory with the links "s" (the files to
// send) and "r" (the destination); Windows has no directory links for
// every user, so there it is the destination itself, with the files to send
// in a directory of this program's own inside it.
#pragma once

#include <string>
#include <vector>

namespace rurida::tool {

class Workspace {
public:
    Workspace() = default;
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // `destination` is an absolute path.
    [[nodiscard]] bool create(const std::string& destination, std::string& error);
    // The sender's files become those of `directory` (links, or copies).
    [[nodiscard]] bool point_sender_at(const std::string& directory);

    // Where the ends run.
    [[nodiscard]] const std::string& path() const { return path_; }
    // The sender's pattern and the receiver's name, relative to path().
    [[nodiscard]] std::string sender_pattern() const;
    [[nodiscard]] std::string received(const std::string& name) const;
    // What a forced exit must remove.
    [[nodiscard]] const std::vector<std::string>& removal_paths() const { return removal_; }

private:
    std::string path_;
    std::string sender_;  // the sender's directory (Windows)
    std::vector<std::string> removal_;
    std::vector<std::string> sent_;  // files put into the sender's directory (Windows)
};

}  // namespace rurida::tool
