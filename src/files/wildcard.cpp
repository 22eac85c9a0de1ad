#include "files/wildcard.h"

namespace rurida::files {
namespace {

[[nodiscard]] bool match_plain(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    // Where the last "*" was and how much of the name it has taken: on a
    // mismatch the star takes one character more and matching resumes.
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (match_plain(pattern, name)) return true;
    constexpr std::string_view any_extension = ".*";
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == any_extension) {
        return match_plain(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

}  // namespace rurida::files
