// After a ZMODEM send on a terminal the command reads what the receiver
// still sends until the line has been quiet for two round trips and 1 ms,
// the round trip being the last one the port measured (our ZFIN to the
// receiver's), or for 40 ms where the port measured none. An answer that
// comes later is left for whatever reads the terminal next.
#include "tools/rurida/lines.cpp"
#include "tools/rurida/posix/lines.cpp"
#include "tools/rurida/cancel.cpp"
#include "tools/rurida/posix/cancel.cpp"
#include "tools/rurida/posix/terminal.cpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace rurida::test {
namespace {

constexpr std::int32_t kPort = 1500;

// Reads what the descriptor holds, waiting up to `ms` for the first byte.
std::string drain(int fd, int ms) {
    std::string got;
    for (int waited = 0; waited <= ms; ++waited) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (!got.empty()) break;
        usleep(1000);
    }
    return got;
}

TEST(Linger, QuietFollowsTheMeasuredRoundTrip) {
    const struct {
        const char* why;
        bool exchange;     // a header out and its answer back before the "OO"
        bool late_stays;   // the answer 30 ms after the "OO" is left unread
    } cases[] = {
        {"a round trip of well under a millisecond: about a millisecond of quiet", true, true},
        {"none measured: 40 ms of quiet, which the late answer restarts", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        tool::LineOptions o;
        o.kind = tool::LineKind::fd;
        o.fd = slave;
        std::string error;
        std::unique_ptr<tool::Line> line = tool::Line::open(o, kPort, true, error);
        ASSERT_TRUE(line) << error;
        if (c.exchange) {
            ASSERT_EQ(dl_write(kPort, 4, "ZFIN"), DL_OK);
            ASSERT_EQ(drain(master, 1000), "ZFIN");
            ASSERT_EQ(::write(master, "zfin", 4), 4);
            ASSERT_EQ(dl_wait(kPort, DL_TICKS_PER_SECOND), DL_OK);
            char answer[4];
            ASSERT_EQ(dl_read(kPort, 4, answer), DL_OK);
        }
        ASSERT_EQ(dl_write(kPort, 2, "OO"), DL_OK);
        ASSERT_EQ(drain(master, 1000), "OO");
        std::thread late([master] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)!::write(master, "late", 4);
        });
        line->let_the_peer_finish(XFER_SEND, XFER_PROTO_ZMODEM);
        late.join();
        line.reset();
        ASSERT_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);
        EXPECT_EQ(drain(slave, 50), c.late_stays ? "late" : "");
        ::close(slave);
        ::close(master);
    }
}

int threads_of_this_process() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

bool abort_bit(std::int32_t port) {
    const DlServices* services = dl_services(port);
    const PortRecord* record = services != nullptr ? services->find_port(port) : nullptr;
    return record != nullptr && (record->state->flags & DL_PORT_ABORT) != 0;
}

void clear_abort_bit(std::int32_t port) { dl_services(port)->find_port(port)->state->flags &= ~DL_PORT_ABORT; }

// Sleeps `ms` of real time, signals or not.
void sleep_ms(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) usleep(1000);
}

// The watch costs no thread. A cancel requested while it lives (or before
// it) sets the abort bit of a watched port again after the blocking call
// cleared it at its start, and nothing sets it once the watch has stopped.
// A signal stays requested for the rest of a process: each case runs in a
// child of its own, which says by its exit code what went wrong.
TEST(CancelWatch, NeedsNoThreadAndSetsTheBitAgainUntilStopped) {
    enum : int { OK = 0, A_THREAD = 10, NOT_SET = 11, NOT_AGAIN = 12, AFTER_STOP = 13, NO_PORT = 14 };
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "requested before the watch" : "requested while it watches");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || dl_open_fd(kPort, sv[0], sv[0]) != DL_OK) {
                _exit(NO_PORT);
            }
            tool::install_cancel_handlers();
            tool::watch_port(kPort);
            if (before) ::raise(SIGINT);
            const int threads = threads_of_this_process();
            tool::CancelWatch watch;
            if (threads_of_this_process() != threads) _exit(A_THREAD);
            if (!before) ::raise(SIGINT);
            if (!abort_bit(kPort)) _exit(NOT_SET);
            clear_abort_bit(kPort);  // as the blocking call does at its start
            sleep_ms(100);
            if (!abort_bit(kPort)) _exit(NOT_AGAIN);
            watch.stop();
            sleep_ms(30);  // a repeat already on its way
            clear_abort_bit(kPort);
            sleep_ms(100);
            _exit(abort_bit(kPort) ? AFTER_STOP : OK);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), OK) << "10: a thread, 11: the signal set no bit, 12: the bit was not set "
                                              "again, 13: set again after stop, 14: no port";
    }
}

}  // namespace
}  // namespace rurida::test
