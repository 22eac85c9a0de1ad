// The command's cancel watch costs no thread (and so no wake-up of its own)
// until a signal comes, and a SIGINT then ends a transfer that is only
// waiting at once, with the cancel sequence on the line.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Threads of `pid`; 0 when it is gone.
int threads_of(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Reads what is there within `limit` into `got`; true once it holds `want`.
bool read_until(int fd, std::string& got, const std::string& want, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (got.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return got.find(want) != std::string::npos;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(CancelWatch, NeedsNoThreadAndSigintCancelsAWaitingReceiverAtOnce) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-cancel-watch");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Process receiver(tool_command({"receive", "-q", "-p", "zmodem", dir.path()}), sv[1]);
    ::close(sv[1]);
    // Its ZRINIT: the transfer runs, and the watch with it, on the command's one thread.
    std::string line;
    ASSERT_TRUE(read_until(sv[0], line, "**\x18" "B01", 10s)) << receiver.stderr_text();
    EXPECT_EQ(threads_of(receiver.pid()), 1);

    const auto start = Clock::now();
    receiver.signal(SIGINT);
    const Exit r = receiver.wait_for(5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(r.exited && r.code == 5) << describe(r) << receiver.stderr_text();
    EXPECT_LT(took, 1000) << "the cancel waited for something";
    // The cancel sequence: at least five CAN in a row.
    EXPECT_TRUE(read_until(sv[0], line, std::string(5, '\x18'), 2s)) << "no cancel sequence on the line";
    ::close(sv[0]);
}

}  // namespace
}  // namespace rurida::test
