#include "files/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "files/attributes.h"
#include "files/dos_datetime.h"
#include "files/path.h"
#include "files/selection.h"
#include "files/wildcard.h"

namespace rurida::files {
namespace {

constexpr std::size_t PATH_ROOM = sizeof(SearchRecord{}.search_path);
constexpr std::size_t FOUND_NAME_ROOM = sizeof(SearchRecord{}.found_name);

struct OpenSearch {
    DIR* directory = nullptr;
    std::string prefix;        // the pattern's directory part, as given
    std::string name_pattern;  // the pattern's name part
    const SearchRecord* owner = nullptr;
};

class SearchRegistry {
public:
    // Takes the search out of the registry while it is used, so that no other
    // thread can reach it through a copied id. False when the id is not an
    // open search of this record.
    [[nodiscard]] bool take(const SearchRecord& record, OpenSearch& out) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = open_.find(record.find_handle);
        if (it == open_.end() || it->second.owner != &record) return false;
        out = std::move(it->second);
        open_.erase(it);
        return true;
    }

    // Puts a search (back) in; the id it gets, or -1 when it cannot be kept.
    [[nodiscard]] std::int32_t keep(OpenSearch& search, std::int32_t id) {
        try {
            std::lock_guard<std::mutex> guard(lock_);
            if (id <= 0 || open_.count(id) != 0) id = fresh_id();
            open_.emplace(id, std::move(search));
            return id;
        } catch (...) {
            return -1;
        }
    }

private:
    [[nodiscard]] std::int32_t fresh_id() {
        for (;;) {
            const std::int32_t id = next_;
            next_ = next_ == 0x7FFFFFFF ? 1 : next_ + 1;
            if (open_.count(id) == 0) return id;
        }
    }

    std::mutex lock_;
    std::map<std::int32_t, OpenSearch> open_;
    std::int32_t next_ = 1;
};

SearchRegistry& registry() {
    static SearchRegistry searches;
    return searches;
}

void close_search(OpenSearch& search) {
    if (search.directory != nullptr) closedir(search.directory);
    search.directory = nullptr;
}

[[nodiscard]] bool open_search(SearchRecord& record, OpenSearch& search) {
    const std::size_t length = strnlen(record.search_path, PATH_ROOM);
    if (length == PATH_ROOM) return false;
    const std::size_t d = directory_length(record.search_path);
    record.directory_length = static_cast<std::int32_t>(d);
    search.prefix.assign(record.search_path, d);
    search.name_pattern.assign(record.search_path + d, length - d);
    search.owner = &record;
    const std::string directory = d == 0 ? std::string(".") : search.prefix;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    search.directory = fdopendir(fd);
    if (search.directory == nullptr) {
        ::close(fd);
        return false;
    }
    return true;
}

// The next entry of an open search that the record's mask takes. False at the
// end of the directory.
[[nodiscard]] bool next_entry(SearchRecord& record, OpenSearch& search, std::int64_t* size) {
    const int dir_fd = dirfd(search.directory);
    while (const dirent* entry = readdir(search.directory)) {
        const char* name = entry->d_name;
        if (!wildcard_match(search.name_pattern, name)) continue;
        const std::size_t name_length = std::strlen(name);
        // The entry's path must fit search_path with its terminator.
        if (search.prefix.size() + name_length + 1 > PATH_ROOM || name_length + 1 > FOUND_NAME_ROOM) continue;
        struct stat st {};
        // Symlinks are followed: an entry is what it points to.
        if (fstatat(dir_fd, name, &st, 0) != 0) continue;
        const std::uint32_t a = dos_attributes(st.st_mode, name) & DOS_ATTR_MASK;
        if ((a & DOS_ATTR_SPECIAL) != 0 && (record.attribute_mask == 0 || (record.attribute_mask & a) == 0)) continue;

        std::uint32_t date = 0;
        std::uint32_t time = 0;
        // A time before 1980 or after 2107 has no DOS words: the entry is
        // reported undated rather than ending the search, which would drop
        // every later file of a batch unnoticed. An odd second goes in the
        // time's high half, so the file is announced to the second.
        if (!instant_to_dos_values(st.st_mtim.tv_sec, date, time)) date = time = 0;
        record.found_time = time;
        record.found_date = date;
        record.found_size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
        std::memcpy(record.found_name, name, name_length + 1);
        std::memcpy(record.search_path, search.prefix.data(), search.prefix.size());
        std::memcpy(record.search_path + search.prefix.size(), name, name_length + 1);
        record.directory_length = static_cast<std::int32_t>(search.prefix.size());
        if (size != nullptr) *size = st.st_size;
        return true;
    }
    return false;
}

}  // namespace

int search_next(SearchRecord& record, std::int64_t* size) {
    OpenSearch search;
    std::int32_t id = -1;
    if (record.started == 0) {
        bool opened = false;
        try {
            opened = open_search(record, search);
        } catch (...) {
            opened = false;
        }
        if (!opened) {
            close_search(search);
            record.find_handle = -1;
            return -1;
        }
    } else {
        // An ended search, or an id that is not this record's: nothing to read.
        if (!registry().take(record, search)) return -1;
        id = record.find_handle;
    }
    const bool first = record.started == 0;
    if (!next_entry(record, search, size)) {
        close_search(search);
        // Nothing matched at all: the search is set up again, not ended, so
        // the next call looks afresh.
        if (first) record.find_handle = -1;
        return -1;
    }
    record.started = 1;
    record.find_handle = registry().keep(search, id);
    if (record.find_handle == -1) {
        close_search(search);
    }
    return 0;
}

void end_search(SearchRecord& search) {
    OpenSearch open;
    if (registry().take(search, open)) close_search(open);
}

}  // namespace rurida::files
