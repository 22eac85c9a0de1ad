// The command's cancel watch sleeps until a signal comes, and a SIGINT then
// ends a transfer that is only waiting at once, with the cancel sequence on
// the line. Wake-ups are the voluntary context switches the kernel counts
// for the watch's thread.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The thread of `pid` named `name`; empty when there is none.
std::string thread_named(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::string found;
    if (DIR* d = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(d)) {
            std::ifstream comm(tasks + "/" + e->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name) found = tasks + "/" + e->d_name;
        }
        closedir(d);
    }
    return found;
}

long wakeups_of(const std::string& task) {
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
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

TEST(CancelWatch, SleepsUntilASignalAndSigintCancelsAWaitingReceiverAtOnce) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-cancel-watch");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Process receiver(tool_command({"receive", "-q", "-p", "zmodem", dir.path()}), sv[1]);
    ::close(sv[1]);
    // Its ZRINIT: the transfer runs, and the watch with it.
    std::string line;
    ASSERT_TRUE(read_until(sv[0], line, "**\x18" "B01", 10s)) << receiver.stderr_text();
    std::string watch;
    for (int i = 0; i < 100 && watch.empty(); ++i) {
        watch = thread_named(receiver.pid(), "cancel watch");
        if (watch.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(watch.empty()) << "no thread named \"cancel watch\"";

    const long before = wakeups_of(watch);
    std::this_thread::sleep_for(600ms);
    const long after = wakeups_of(watch);
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2) << "the watch woke " << (after - before) << " times in 600 ms without a signal";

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
