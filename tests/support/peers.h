// What the interop tests need to find their programs: the built rurida
// command and the classic tools on PATH.
#pragma once

#include <cstdlib>
#include <string>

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

}  // namespace rurida::test

// Skips the test when the command or one of the named peers is missing.
#define REQUIRE_PEERS(...)                                                          \
    do {                                                                            \
        if (::rurida::test::tool_path().empty()) GTEST_SKIP() << "rurida is not built"; \
        for (const char* peer : {__VA_ARGS__}) {                                    \
            if (!::rurida::test::have_program(peer)) GTEST_SKIP() << peer << " is not installed"; \
        }                                                                           \
    } while (0)
