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
#include <unistd.h>

#include <chrono>
#include <fstream>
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

// Threads of this process named "cancel watch".
int cancel_watch_threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "cancel watch") ++n;
        }
        closedir(d);
    }
    return n;
}

// The command stops its cancel watch when the transfer returns: the thread
// ends during the linger on its own, so that the join at the end does not
// wait for it.
TEST(Linger, TheCancelWatchStoppedAtTheTransfersEndIsGoneBeforeItsJoin) {
    ASSERT_EQ(cancel_watch_threads(), 0);
    // With the signal pipe the watch sleeps until woken, not 20 ms at a time.
    tool::install_cancel_handlers();
    tool::CancelWatch watch;
    for (int i = 0; i < 200 && cancel_watch_threads() == 0; ++i) usleep(1000);
    ASSERT_EQ(cancel_watch_threads(), 1) << "the watch has no thread of its name";
    watch.stop();
    watch.stop();  // a second stop changes nothing
    for (int i = 0; i < 2000 && cancel_watch_threads() != 0; ++i) usleep(1000);
    EXPECT_EQ(cancel_watch_threads(), 0) << "the watch's thread went on after stop";
}

}  // namespace
}  // namespace rurida::test
