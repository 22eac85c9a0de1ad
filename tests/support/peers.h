// What the interop tests need to find their programs: the built rurida
// command and the classic tools on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/process.h"

namespace rurida::test {

// Path of the built rurida command, or "" in a build without it.
inline std::string tool_path() {
#ifdef RURIDA_TOOL_PATH
    return RURIDA_TOOL_PATH;
#else
    return "";
#endif
}

inline bool have_program(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Both sides' exits and standard error, for failure messages.
inline std::string report(const JoinedResult& r) {
    return "first: " + describe(r.first) + " [" + r.first_stderr + "] second: " +
           describe(r.second) + " [" + r.second_stderr + "]";
}

// The files of one interop run: what is sent goes in src/, what arrives in dst/.
struct PeerFiles {
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> sent;  // name, content

    explicit PeerFiles(const char* name) : dir(name) {
        std::filesystem::create_directories(src());
        std::filesystem::create_directories(dst());
    }
    // Writes a file to send; its path.
    std::string add(const std::string& name, std::string content) {
        write_file(src() + name, content);
        sent.emplace_back(name, std::move(content));
        return src() + name;
    }
    // A file of `size` bytes in which every byte value occurs.
    std::string add_bytes(const std::string& name, std::size_t size) {
        return add(name, pattern_bytes(size, static_cast<std::uint32_t>(size)));
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(s.first);
        return out;
    }
    [[nodiscard]] std::string src() const { return dir.file("src/"); }
    [[nodiscard]] std::string dst() const { return dir.file("dst/"); }
    // Every file sent is in dst/ with the same bytes.
    [[nodiscard]] ::testing::AssertionResult all_arrived() const {
        for (const auto& [name, content] : sent) {
            if (!std::filesystem::exists(dst() + name)) return ::testing::AssertionFailure() << name << " missing";
            if (read_file(dst() + name) != content) {
                return ::testing::AssertionFailure() << name << " differs: " << read_file(dst() + name).size()
                                                     << " bytes, sent " << content.size();
            }
        }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace rurida::test

// Skips the test when the command or one of the named peers is missing.
#define REQUIRE_PEERS(...)                                                          \
    do {                                                                            \
        if (::rurida::test::tool_path().empty()) GTEST_SKIP() << "rurida is not built"; \
        for (const char* peer : {__VA_ARGS__}) {                                    \
            if (!::rurida::test::have_program(peer)) GTEST_SKIP() << peer << " is not installed"; \
        }                                                                           \
    } while (0)
