#include "host.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rurida::tool::host {

namespace {

// The errno that stands for the Windows error, for one wording on both hosts.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    default: break;
    }
    return EIO;
}

int last_errno() { return errno_of(GetLastError()); }

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

}  // namespace

std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\:"); }

std::string directory_of(const std::string& path) {
    const auto slash = last_separator(path);
    if (slash == std::string::npos) return ".";
    // "C:name" is in the drive's current directory, "C:\name" in its root.
    if (path[slash] == ':' || slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string unkeepable_name_reason(const std::string& name) {
    for (const unsigned char c : name) {
        if (c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr) return "Windows does not allow the character in the name";
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        return "Windows drops a final '.' or space, which would give the file another name";
    }
    // CON, PRN, AUX, NUL, COM1-9 and LPT1-9 are devices with any extension.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return "the name is that of a Windows device";
    }
    return "";
}

Entry look(const std::string& path, bool follow) {
    Entry e;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        e.error = last_errno();
        return e;
    }
    DWORD a = data.dwFileAttributes;
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link not looked through is neither a file nor a directory of its own.
        if (!follow) {
            e.kind = Kind::other;
            return e;
        }
        const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
        e.error = known ? 0 : last_errno();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (!known) return e;
        a = info.dwFileAttributes;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    e.kind = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::directory
             : (a & FILE_ATTRIBUTE_DEVICE) != 0  ? Kind::other
                                                 : Kind::regular;
    e.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return e;
}

int can_read(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_errno();
    CloseHandle(h);
    return 0;
}

int can_write_into(const std::string& directory) {
    const DWORD a = GetFileAttributesA(directory.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return last_errno();
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    // Read-only on a directory does not stop files being made in it; access
    // lists are the file system's to check when the file is created.
    return 0;
}

int open_file(const std::string& path, Open how) {
    // Binary: the C runtime's text mode would turn CR LF into LF on reading.
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (how) {
    case Open::read: flags |= _O_RDONLY; break;
    case Open::create_new: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    case Open::create_or_truncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case Open::truncate: flags |= _O_WRONLY | _O_TRUNC; break;
    }
    return ::_open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

std::string make_private_directory(const char* prefix) {
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n > MAX_PATH) {
        errno = ENOENT;
        return "";
    }
    std::string base(temp, n);
    if (!base.empty() && !is_separator(base.back())) base += "\\";
    base += prefix;
    // Names from the tick count and the process id; CreateDirectoryA fails
    // on an existing one, so a taken name is passed over.
    unsigned seed = static_cast<unsigned>(GetTickCount()) ^ (static_cast<unsigned>(GetCurrentProcessId()) << 16);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += kLetters[(seed >> 16) % (sizeof kLetters - 1)];
        }
        if (CreateDirectoryA(name.c_str(), nullptr)) return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = last_errno();
    return "";
}

// The host offers no file system in memory (and hard links must stay on
// the file's volume).
std::string make_names_directory(const char* prefix) { return make_private_directory(prefix); }

int make_directory(const std::string& path, bool) {
    return CreateDirectoryA(path.c_str(), nullptr) ? 0 : last_errno();
}

void remove_entry(const std::string& path) {
    if (!DeleteFileA(path.c_str())) RemoveDirectoryA(path.c_str());
}

void remove_tree(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAA found{};
        const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            std::vector<std::string> entries;
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != "..") entries.push_back(name);
            } while (FindNextFileA(search, &found));
            FindClose(search);
            for (const std::string& e : entries) remove_tree(path + "\\" + e);
        }
        RemoveDirectoryA(path.c_str());
    } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryA(path.c_str());
    } else {
        if ((a & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
        DeleteFileA(path.c_str());
    }
}

std::string resolved_path(const std::string& path) {
    char full[MAX_PATH + 1];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n > MAX_PATH) {
        errno = n == 0 ? last_errno() : ENAMETOOLONG;
        return "";
    }
    return std::string(full, n);
}

// A hard link shares the file's data and times; across volumes, or where
// the file system has none, a copy (which keeps the time of last write).
// A link cannot be deleted while another program holds the file open
// without delete sharing (a log being written), so such a file is copied:
// the link would outlive the private directory. A running program's image
// passes that test and still cannot lose a link while it runs; it refuses
// to be opened for writing (a sharing violation), so it is copied too.
int link_file(const std::string& target, const std::string& link) {
    const auto open_error = [&target](DWORD access) {
        const HANDLE probe = CreateFileA(target.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(probe);
        return static_cast<DWORD>(ERROR_SUCCESS);
    };
    const bool deletable = open_error(DELETE) == ERROR_SUCCESS && open_error(FILE_WRITE_DATA) != ERROR_SHARING_VIOLATION;
    if (deletable && CreateHardLinkA(link.c_str(), target.c_str(), nullptr)) return 0;
    if (CopyFileA(target.c_str(), link.c_str(), TRUE)) return 0;
    return last_errno();
}

int link_directory(const std::string& target, const std::string& link) {
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return 0;
    }
    return last_errno();
}

// MoveFileA never replaces an existing name.
int rename_no_replace(const std::string& from, const std::string& to) {
    return MoveFileA(from.c_str(), to.c_str()) ? 0 : last_errno();
}

int rename_replacing(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : last_errno();
}

WorkingDirectory::~WorkingDirectory() { leave(); }

int WorkingDirectory::enter(const std::string& directory) {
    if (!entered_) {
        char here[MAX_PATH + 1];
        const DWORD n = GetCurrentDirectoryA(sizeof here, here);
        if (n == 0 || n > MAX_PATH) return n == 0 ? last_errno() : ENAMETOOLONG;
        home_path_.assign(here, n);
    }
    if (!SetCurrentDirectoryA(directory.c_str())) return last_errno();
    entered_ = true;
    return 0;
}

void WorkingDirectory::leave() {
    if (entered_) (void)SetCurrentDirectoryA(home_path_.c_str());
    entered_ = false;
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t terminal_width(std::FILE* out) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 10) return static_cast<std::size_t>(columns);
    }
    return 80;
}

namespace {

HANDLE console_of(std::FILE* out) {
    std::fflush(out);
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
}

// Through the console's own calls: not every console takes the terminal's
// control sequences.
void clear_from_line_start(HANDLE h) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    const COORD start{0, info.dwCursorPosition.Y};
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y - start.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterA(h, ' ', cells, start, &done);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, start, &done);
    SetConsoleCursorPosition(h, start);
}

}  // namespace

void draw_live(std::FILE* out, const std::string& text, int lines) {
    const HANDLE h = console_of(out);
    clear_from_line_start(h);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (lines > 0 && GetConsoleScreenBufferInfo(h, &info)) {
        const SHORT y = static_cast<SHORT>(info.dwCursorPosition.Y - lines);
        SetConsoleCursorPosition(h, COORD{0, y < 0 ? SHORT{0} : y});
    }
}

void clear_live(std::FILE* out) { clear_from_line_start(console_of(out)); }

}  // namespace rurida::tool::host
