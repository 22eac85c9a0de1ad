// What the command asks of the host's file system and console. The POSIX
// host's part is posix/host.cpp, the Windows host's win32/host.cpp. Errors
// are errno values on both, so the portable code words them one way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace rurida::tool::host {

// Where the directory part of a path ends: the last "/" (on Windows also "\"
// or the ":" of a drive), std::string::npos for a bare name.
[[nodiscard]] std::size_t last_separator(const std::string& path);

// The directory a path's file is in: "." for a bare name, a root as itself.
[[nodiscard]] std::string directory_of(const std::string& path);

// Why this host's file system would not keep a received name as it is
// (the library refuses it), or "".
[[nodiscard]] std::string unkeepable_name_reason(const std::string& name);

enum class Kind { missing, regular, directory, other };

struct Entry {
    Kind kind = Kind::missing;
    std::int64_t size = 0;
    int error = 0;  // why it could not be looked at (ENOENT when it is not there)
};

// The entry a path names; `follow` looks through a link to what it names.
[[nodiscard]] Entry look(const std::string& path, bool follow);

// 0 when this process may read the file / write into the directory, else the errno.
[[nodiscard]] int can_read(const std::string& path);
[[nodiscard]] int can_write_into(const std::string& directory);

enum class Open {
    read,
    create_new,          // fails with EEXIST when the name exists
    create_or_truncate,
    truncate,            // an existing file only
};

// A descriptor for ::read, ::write and ::close, with no newline translation;
// -1 with errno set.
[[nodiscard]] int open_file(const std::string& path, Open how);

// A new directory only this user can enter, under the temporary directory;
// "" with errno set.
[[nodiscard]] std::string make_private_directory(const char* prefix);
// The same for a directory that holds only links: where $TMPDIR is not set,
// on a file system in memory if the host has one.
[[nodiscard]] std::string make_names_directory(const char* prefix);
// 0 or the errno.
[[nodiscard]] int make_directory(const std::string& path, bool private_to_user);

// Removes one file or empty directory; a directory tree this program made,
// links not followed.
void remove_entry(const std::string& path);
void remove_tree(const std::string& path);

// The absolute path with links resolved; "" with errno set.
[[nodiscard]] std::string resolved_path(const std::string& path);

// Makes `link` stand for the file or directory `target` (an absolute path):
// 0 or the errno.
[[nodiscard]] int link_file(const std::string& target, const std::string& link);
[[nodiscard]] int link_directory(const std::string& target, const std::string& link);

// Renames without replacing an existing entry: 0, or the errno (EEXIST when
// `to` exists).
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);
// Renames over an existing file: 0 or the errno.
[[nodiscard]] int rename_replacing(const std::string& from, const std::string& to);

// The working directory for a while: enter() moves there, the destructor
// goes back to where the process was.
class WorkingDirectory {
public:
    WorkingDirectory() = default;
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // 0 or the errno.
    [[nodiscard]] int enter(const std::string& directory);
    void leave();

private:
    int home_ = -1;
    std::string home_path_;
    bool entered_ = false;
};

// Standard error is a terminal (a console) that a live progress line can redraw.
[[nodiscard]] bool stderr_is_terminal();
// Columns of the terminal `out` writes to; 80 when it is not one.
[[nodiscard]] std::size_t terminal_width(std::FILE* out);
// The live lines at the bottom of a terminal, the cursor resting at the
// start of the first: draw_live clears from there, writes `text` (finished
// lines, then `lines` live ones) and puts the cursor back; clear_live clears.
void draw_live(std::FILE* out, const std::string& text, int lines);
void clear_live(std::FILE* out);

}  // namespace rurida::tool::host
