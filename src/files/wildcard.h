// Wildcard patterns of the search: "*" matches any run of characters, "?"
// exactly one; letters match in their own case only, as the host's file
// names do.
#pragma once

#include <string_view>

namespace rurida::files {

// A trailing ".*" also matches a name without that dot, as on DOS, so "*.*"
// matches every name and "README.*" matches README.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace rurida::files
