#include "loop_workspace.h"

#include <windows.h>

#include "host.h"

namespace rurida::tool {

bool Workspace::create(const std::string& destination, std::string& error) {
    path_ = destination;
    // One character, as the "s" of the Linux workspace: the sender's names
    // keep 61 of the block's 63 characters. CreateDirectoryA fails on an
    // existing entry, so a name the destination holds is passed over.
    for (const char* name : {"~", "^", "!", "#", "$", "%", "&", "@", "=", "+"}) {
        if (host::make_directory(destination + "\\" + name, true) == 0) {
            sender_ = name;
            break;
        }
    }
    if (sender_.empty()) {
        error = "cannot make a working directory in " + destination;
        return false;
    }
    removal_ = {path_ + "\\" + sender_};
    return true;
}

bool Workspace::point_sender_at(const std::string& directory) {
    const std::string into = path_ + "\\" + sender_;
    for (const std::string& f : sent_) host::remove_entry(into + "\\" + f);
    sent_.clear();
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name = found.cFileName;
        if (host::link_file(directory + "\\" + name, into + "\\" + name) != 0) {
            ok = false;
            break;
        }
        sent_.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return ok;
}

std::string Workspace::sender_pattern() const { return sender_ + "\\*"; }

std::string Workspace::received(const std::string& name) const { return name; }

Workspace::~Workspace() {
    if (!sender_.empty()) host::remove_tree(path_ + "\\" + sender_);
}

}  // namespace rurida::tool
