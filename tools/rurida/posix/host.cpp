/*
 * Wraps the POSIX calls for files, directories and the terminal that the rest of the tool uses.
 * Many of the functions return 0 or an errno value, while those that return a path give an empty
 * string on failure, with errno left by the failed call. WorkingDirectory alone keeps state: enter
 * remembers the starting directory and leave goes back to it.
 */
#include "host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rurida::tool::host {

std::size_t last_separator(const std::string& path) { return path.rfind('/'); }

std::string directory_of(const std::string& path) {
    const auto slash = last_separator(path);
    // "a" gives ".", "/a" gives "/", and "x/y" gives "x".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// No name is refused on this host, so the reason is always empty.
std::string unkeepable_name_reason(const std::string&) { return ""; }

// With follow false, a symbolic link is described itself and comes out as Kind::other. On failure
// only the error is set and the kind keeps its default.
Entry look(const std::string& path, bool follow) {
    struct stat st {};
    Entry e;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        e.error = errno;
        return e;
    }
    e.kind = S_ISREG(st.st_mode) ? Kind::regular : S_ISDIR(st.st_mode) ? Kind::directory : Kind::other;
    e.size = static_cast<std::int64_t>(st.st_size);
    return e;
}

int can_read(const std::string& path) { return ::access(path.c_str(), R_OK) == 0 ? 0 : errno; }

int can_write_into(const std::string& directory) {
    // Making an entry in a directory takes both write and search permission.
    return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int open_file(const std::string& path, Open how) {
    int flags = O_CLOEXEC;
    switch (how) {
    case Open::read: flags |= O_RDONLY; break;
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a dangling link.
    case Open::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case Open::create_or_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // Without O_CREAT, a file that has vanished is an error and is not made anew.
    case Open::truncate: flags |= O_WRONLY | O_TRUNC; break;
    }
    return ::open(path.c_str(), flags, 0666);
}

namespace {

// mkdtemp overwrites the six X's in place, so it needs a writable copy ending in a null. The
// directory it makes is open to its owner only.
std::string make_directory_under(const std::string& base, const char* prefix) {
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return "";
    return buf.data();
}

[[nodiscard]] bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string make_private_directory(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    return make_directory_under(is_set(tmp) ? tmp : "/tmp", prefix);
}

std::string make_names_directory(const char* prefix) {
    // A RAM file system's entries go without the disk: removing a directory
    // from a disk's file system can wait for the device to discard its block.
    if (!is_set(std::getenv("TMPDIR"))) {
        // A TMPDIR set by the user is respected and skips this search. Otherwise the runtime
        // directory is tried, then /dev/shm, and a failure in either just moves on to the next
        // choice.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        for (const char* ram : {runtime, "/dev/shm"}) {
            if (!is_set(ram)) continue;
            std::string made = make_directory_under(ram, prefix);
            if (!made.empty()) return made;
        }
    }
    return make_private_directory(prefix);
}

int make_directory(const std::string& path, bool private_to_user) {
    return ::mkdir(path.c_str(), private_to_user ? 0700 : 0777) == 0 ? 0 : errno;
}

void remove_entry(const std::string& path) {
    // rmdir removes only an empty directory, so callers must list the contents before the
    // directory.
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

void remove_tree(const std::string& path) {
    struct stat st {};
    // lstat keeps a link to a directory from being entered: the link is unlinked and its target
    // stays untouched.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            // The names are gathered and the directory closed before descending, so nothing is
            // deleted during the read and a deep tree doesn't hold a descriptor for each level.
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

std::string resolved_path(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

int link_file(const std::string& target, const std::string& link) {
    // symlink doesn't check that the target exists, so a success here says nothing about it.
    return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

int link_directory(const std::string& target, const std::string& link) { return link_file(target, link); }

int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors that mean the call is unsupported lead to the fallback; a taken name returns
    // EEXIST here.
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
    // lstat also finds a dangling link, which takes up the name as well.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_replacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

WorkingDirectory::~WorkingDirectory() { leave(); }

int WorkingDirectory::enter(const std::string& directory) {
    // The starting directory is opened once, so a second enter still leads back to the first home.
    if (home_ < 0) home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(directory.c_str()) != 0) return errno;
    entered_ = true;
    return 0;
}

// Clearing both fields makes a repeated call harmless, as when the destructor runs after an
// explicit leave.
void WorkingDirectory::leave() {
    if (entered_ && home_ >= 0) (void)::fchdir(home_);
    entered_ = false;
    if (home_ >= 0) ::close(home_);
    home_ = -1;
}

bool stderr_is_terminal() { return ::isatty(2) != 0; }

std::size_t terminal_width(std::FILE* out) {
    winsize ws{};
    // A width of 10 columns or less, or an output that isn't a terminal, gives 80.
    if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
    return 80;
}

// One write: the terminal never shows a half-drawn frame.
void draw_live(std::FILE* out, const std::string& text, int lines) {
    // Clears from the line's start to the end of the screen, then draws. Moving up by lines puts
    // the cursor back on the frame's first row: a text with two line breaks needs lines to be 2,
    // or the next frame lands in the wrong place.
    std::string all = "\r\x1b[J" + text;
    if (lines > 0) all += "\x1b[" + std::to_string(lines) + "A";
    std::fwrite(all.data(), 1, all.size(), out);
    std::fflush(out);
}

void clear_live(std::FILE* out) {
    std::fputs("\r\x1b[J", out);
    std::fflush(out);
}

}  // namespace rurida::tool::host
