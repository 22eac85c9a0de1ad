// Running the built rurida command the way a user does, under a deadline.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/peers.h"
#include "support/process.h"

namespace rurida::test {

#define REQUIRE_TOOL()                                                      \
    do {                                                                    \
        if (::rurida::test::tool_path().empty()) GTEST_SKIP() << "rurida is not built"; \
    } while (0)

struct ToolRun {
    Exit exit;
    std::string err;
    [[nodiscard]] int code() const { return exit.exited ? exit.code : -1; }
};

inline Command tool_command(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), tool_path());
    return Command{std::move(args), cwd, {}, ""};
}

// Runs rurida with /dev/null as its standard input and output.
inline ToolRun run_tool(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        const std::string& cwd = "") {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Process p(tool_command(args, cwd), null);
    ::close(null);
    ToolRun r;
    r.exit = p.wait_for(timeout);
    r.err = p.stderr_text();
    return r;
}

}  // namespace rurida::test
