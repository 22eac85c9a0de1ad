/*
 * Keeps a private directory where "s" links to the directory being sent and "r" to the
 * destination, so both are reached by short relative names. Call create first; point_sender_at can
 * then be repeated for each new source.
 */
#include "loop_workspace.h"

#include <cerrno>
#include <cstring>

#include "host.h"
#include "link_directory.h"

namespace rurida::tool {

bool Workspace::create(const std::string& destination, std::string& error) {
    path_ = make_private_directory("rurida-loop-work-");
    if (path_.empty()) {
        error = std::string("cannot make a working directory: ") + std::strerror(errno);
        return false;
    }
    // Filled before linking, so a failed create is cleaned up too. The links precede the directory
    // that holds them.
    removal_ = {path_ + "/s", path_ + "/r", path_};
    if (const int failed = host::link_directory(destination, path_ + "/r"); failed != 0) {
        error = "cannot link the destination: " + std::string(std::strerror(failed));
        return false;
    }
    return true;
}

bool Workspace::point_sender_at(const std::string& directory) {
    const std::string s = path_ + "/s";
    host::remove_entry(s);
    return host::link_directory(directory, s) == 0;
}

std::string Workspace::sender_pattern() const { return "s/*"; }

std::string Workspace::received(const std::string& name) const { return "r/" + name; }

Workspace::~Workspace() {
    for (const std::string& p : removal_) host::remove_entry(p);
}

}  // namespace rurida::tool
