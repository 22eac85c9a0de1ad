// The exports a module definition lists, read the way the linkers read them.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace exports_test {

struct DefEntry {
    std::string name;  // undecorated
    int ordinal;
    std::string decorated = {};
};

// The "    name @ordinal" lines of a module definition, in order; `name`
// without the argument bytes a decorated name carries ("dl_read@12 @8").
inline std::vector<DefEntry> def_entries(const std::string& path) {
    std::ifstream in(path);
    std::vector<DefEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
        char name[128];
        int ordinal = 0;
        if (std::sscanf(line.c_str(), " %127s @%d", name, &ordinal) == 2) {
            const std::string decorated(name);
            entries.push_back({decorated.substr(0, decorated.find('@')), ordinal, decorated});
        }
    }
    return entries;
}

}  // namespace exports_test
