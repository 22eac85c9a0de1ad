// `rurida send` gathers its files as links in a private directory: under
// $TMPDIR where that is set, otherwise on a file system in memory (here
// $XDG_RUNTIME_DIR), and the directory goes when the command ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once `want` has come from `fd`, within 10 s.
bool comes(int fd, const std::string& want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got.find(want) != std::string::npos;
}

// The entries of `dir`, each with the names inside it.
std::vector<std::string> tree_of(const std::string& dir) {
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::string line = e.path().filename().string() + ":";
        if (e.is_directory()) {
            for (const fs::directory_entry& inner : fs::directory_iterator(e.path())) {
                line += ' ';
                line += inner.path().filename().string();
            }
        }
        out.push_back(line);
    }
    return out;
}

TEST(LinkDirectory, UnderTmpdirWhereSetOtherwiseInMemoryAndGoneAtTheEnd) {
    REQUIRE_TOOL();
    for (const bool tmpdir_set : {true, false}) {
        SCOPED_TRACE(tmpdir_set ? "TMPDIR set" : "TMPDIR empty, XDG_RUNTIME_DIR set");
        ScratchDir files("tool-links-files");
        ScratchDir tmp("tool-links-tmp");
        ScratchDir runtime("tool-links-runtime");
        write_file(files.file("f.bin"), "payload");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Command cmd = tool_command({"send", "-q", "-p", "zmodem", files.file("f.bin")});
        cmd.env.push_back("TMPDIR=" + (tmpdir_set ? tmp.path() : std::string()));
        cmd.env.push_back("XDG_RUNTIME_DIR=" + runtime.path());
        Process sender(cmd, sv[1]);
        ::close(sv[1]);
        // Its ZRQINIT: the batch is gathered. Nobody answers.
        ASSERT_TRUE(comes(sv[0], "**\x18" "B00")) << sender.stderr_text();
        const std::vector<std::string> used = tree_of(tmpdir_set ? tmp.path() : runtime.path());
        ASSERT_EQ(used.size(), 1u);
        EXPECT_EQ(used[0].rfind("rurida-", 0), 0u) << used[0];
        EXPECT_NE(used[0].find(": f.bin"), std::string::npos) << used[0];
        EXPECT_TRUE(fs::is_empty(tmpdir_set ? runtime.path() : tmp.path()));
        sender.signal(SIGINT);
        const Exit e = sender.wait_for(5s);
        EXPECT_TRUE(e.exited && e.code == 5) << describe(e) << sender.stderr_text();
        EXPECT_TRUE(fs::is_empty(tmp.path()) && fs::is_empty(runtime.path())) << "the private directory is left";
        ::close(sv[0]);
    }
}

}  // namespace
}  // namespace rurida::test
