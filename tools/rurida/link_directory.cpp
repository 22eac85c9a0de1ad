#include "link_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "shown_name.h"

namespace rurida::tool {

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string unsendable_reason(const std::string& file, std::size_t max_name) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // A 32-bit build cannot even describe the size.
        if (errno == EOVERFLOW) return "is 2 GiB or larger, more than the protocols can describe";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    // Positions and lengths on the line are signed 32-bit numbers.
    if (static_cast<long long>(st.st_size) >= (1LL << 31)) return "is 2 GiB or larger, more than the protocols can describe";
    if (::access(file.c_str(), R_OK) != 0) return std::strerror(errno);
    const std::string name = base_name(file);
    if (name.empty() || name == "/" || name == "." || name == "..") return "has no file name";
    if (name[0] == '.') return "has a name beginning with '.', which the sender passes over as hidden";
    if (name.size() > max_name) return "has a name longer than " + std::to_string(max_name) + " characters";
    return "";
}

std::string make_private_directory(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/";
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

void remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            std::vector<std::string> entries;
            while (dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name);
            }
            ::closedir(d);
            for (const std::string& e : entries) remove_tree(path + "/" + e);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

std::unique_ptr<LinkDirectory> LinkDirectory::create(const std::vector<std::string>& files, std::size_t max_name,
                                                     std::vector<std::string>& problems, std::string& error) {
    std::unique_ptr<LinkDirectory> dir(new LinkDirectory());
    dir->path_ = make_private_directory("rurida-");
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
        if (!taken.insert(name).second) {
            problems.push_back(shown(file) + ": another file of the same name, " + shown(name) + ", is already in the batch");
            continue;
        }
        char resolved[PATH_MAX];
        if (::realpath(file.c_str(), resolved) == nullptr) {
            problems.push_back(shown(file) + ": " + std::strerror(errno));
            continue;
        }
        const std::string link = dir->path_ + "/" + name;
        if (::symlink(resolved, link.c_str()) != 0) {
            problems.push_back(shown(file) + ": cannot link it for the batch: " + std::strerror(errno));
            continue;
        }
        dir->names_.push_back(name);
        dir->sources_.emplace_back(resolved);
        dir->removal_.push_back(link);
    }
    dir->removal_.push_back(dir->path_);
    return dir;
}

LinkDirectory::~LinkDirectory() {
    for (const std::string& p : removal_) {
        if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
    }
}

}  // namespace rurida::tool
