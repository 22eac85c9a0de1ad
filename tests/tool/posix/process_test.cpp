// The process helper the interop tests stand on: joined programs see each
// other's bytes and EOF, stderr is kept, a hang is killed at the deadline,
// and a pty child has the terminal as its controlling terminal.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

using namespace std::chrono_literals;
using rurida::test::Command;

namespace {

Command sh(const std::string& script) { return Command{{"sh", "-c", script}, "", {}, ""}; }

TEST(Process, JoinedProgramsExchangeBytesAndSeeEof) {
    // The first writes a line and ends; the second reads until EOF, so it
    // only ends if the first's exit closes the connection.
    const auto r = rurida::test::run_joined(sh("echo hello; echo note >&2"),
                                            sh("cat >&2; exit 3"), 10s);
    EXPECT_TRUE(r.first.ok()) << describe(r.first);
    EXPECT_TRUE(r.second.exited);
    EXPECT_EQ(r.second.code, 3);
    EXPECT_EQ(r.first_stderr, "note\n");
    EXPECT_EQ(r.second_stderr, "hello\n");
    EXPECT_FALSE(r.timed_out());
}

TEST(Process, ReplyTravelsBack) {
    const auto r = rurida::test::run_joined(sh("echo ping; read reply; echo \"$reply\" >&2"),
                                            sh("read x; echo \"pong-$x\""), 10s);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << describe(r.first) << " / " << describe(r.second);
    EXPECT_EQ(r.first_stderr, "pong-ping\n");
}

TEST(Process, DeadlineKillsAHungPairAndItsChildren) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = rurida::test::run_joined(sh("sleep 30; exit 0"), sh("exit 0"), 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.first.timed_out);
    EXPECT_FALSE(r.first.exited);
    EXPECT_EQ(r.first.signal, SIGKILL);
    EXPECT_TRUE(r.second.ok());
}

TEST(Process, MissingProgramExits127AndWorkingDirectoryApplies) {
    Command missing{{"/nonexistent/program"}, "", {}, ""};
    Command pwd{{"sh", "-c", "pwd >&2; echo \"$RURIDA_TEST_VAR\" >&2"}, "/tmp", {"RURIDA_TEST_VAR=set"}, ""};
    const auto r = rurida::test::run_joined(missing, pwd, 10s);
    EXPECT_TRUE(r.first.exited);
    EXPECT_EQ(r.first.code, 127);
    EXPECT_EQ(r.second_stderr, "/tmp\nset\n");
}

TEST(Process, PtyChildHasControllingTerminalAndRelayCarriesBytes) {
    // tty(1) fails without a terminal on fd 0; `test -t 1` checks fd 1.
    const auto r = rurida::test::run_joined_pty(sh("tty >/dev/null && test -t 1 && echo on-pty && read x && echo \"$x\" >&2"),
                                                sh("read line; echo \"$line\" >&2; echo back"), 10s);
    EXPECT_TRUE(r.first.ok()) << describe(r.first) << r.first_stderr;
    EXPECT_TRUE(r.second.ok()) << describe(r.second);
    EXPECT_EQ(r.second_stderr, "on-pty\n");
    EXPECT_EQ(r.first_stderr, "back\n");
}

// Writes up to `bytes` to a non-blocking fd; stops early once it has taken
// nothing for `patience`. Returns how much went.
std::size_t write_until_full(int fd, std::size_t bytes, std::chrono::milliseconds patience) {
    const std::string block(4096, 'x');
    std::size_t sent = 0;
    while (sent < bytes) {
        const ssize_t n = ::write(fd, block.data(), std::min(block.size(), bytes - sent));
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) break;
    }
    return sent;
}

// A terminal whose program has stopped reading: the far side's bytes back up
// in the relay, and the program's own last words must still cross; once
// those bytes are dropped, the far side can write as much as it likes.
TEST(Process, RelayCarriesTheTerminalsOutputWhileItsInputIsFull) {
    rurida::test::Pty pty;
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    ::fcntl(sp[1], F_SETFL, ::fcntl(sp[1], F_GETFL) | O_NONBLOCK);
    rurida::test::Relay relay(pty.master(), sp[0]);
    const std::size_t backed_up = write_until_full(sp[1], 64 << 20, 300ms);
    ASSERT_LT(backed_up, std::size_t{64} << 20) << "nothing filled up: the test shows nothing";
    ASSERT_EQ(::write(pty.slave(), "cancel", 6), 6);
    const std::string crossed = rurida::test::read_until(sp[1], "cancel", 5s);
    EXPECT_NE(crossed.find("cancel"), std::string::npos)
        << "the terminal's output stayed behind its full input (" << backed_up << " bytes backed up)";
    relay.drop_b_to_a();
    const std::size_t more = 4 << 20;
    EXPECT_EQ(write_until_full(sp[1], more, 5s), more) << "the far side still blocks after drop_b_to_a()";
    relay.stop();
    ::close(sp[0]);
    ::close(sp[1]);
}

}  // namespace
