// A peer that hangs up is an error code on the next call: never a signal,
// never a hang, and what had arrived before it left can still be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "datalink/link_ends.h"
#include "datalink/posix/pty.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t P = 820;
constexpr std::int32_t Q = 821;

struct HangupCase {
    const char* why;
    // Opens P, makes the peer send "bye" and go away; `cleanup` closes the
    // test's own descriptors afterwards.
    std::function<bool(std::function<void()>& cleanup)> setup;
};

const HangupCase kCases[] = {
    {"socketpair: the peer closes its end",
     [](std::function<void()>& cleanup) {
         auto line = std::make_shared<SocketPair>();
         cleanup = [line] {};
         if (line->peer < 0 || send(line->peer, "bye", 3, 0) != 3) return false;
         line->close_peer();
         return line->open(P);
     }},
    {"pipe pair: the reader and the writer of the peer close",
     [](std::function<void()>& cleanup) {
         int in[2];
         int out[2];
         if (pipe(in) != 0 || pipe(out) != 0) return false;
         cleanup = [=] {
             close(in[0]);
             close(out[1]);
         };
         if (write(in[1], "bye", 3) != 3) return false;
         close(in[1]);
         close(out[0]);  // writing to out[1] now would raise SIGPIPE
         return dl_open_fd(P, in[0], out[1]) == DL_OK;
     }},
    {"pty: the slave side closes",
     [](std::function<void()>& cleanup) {
         auto pty = std::make_shared<Pty>();
         cleanup = [pty] {};
         if (pty->path.empty()) return false;
         const int slave = open(pty->path.c_str(), O_RDWR | O_NOCTTY);
         if (slave < 0) return false;
         if (dl_open_fd(P, pty->master, pty->master) != DL_OK) return false;
         const bool wrote = write(slave, "bye", 3) == 3;
         close(slave);
         return wrote;
     }},
    {"null-modem cable: the other end closes",
     [](std::function<void()>& cleanup) {
         cleanup = [] {};
         if (dl_open_null_modem(P, Q, nullptr) != DL_OK) return false;
         if (dl_write(Q, 3, "bye") != DL_OK) return false;
         return dl_close(Q) == DL_OK;
     }},
};

TEST(Hangup, IsAnErrorCodeAfterTheLastBytes) {
    // With the default disposition a SIGPIPE would end this test program.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    for (const HangupCase& c : kCases) {
        SCOPED_TRACE(c.why);
        std::function<void()> cleanup;
        ASSERT_TRUE(c.setup(cleanup));
        // What arrived before the hang-up is still delivered.
        Bytes got;
        for (int tries = 0; tries < 100 && got.size() < 3; ++tries) {
            std::int32_t rc = 0;
            const LinkStatus s = status_of(P, &rc);
            const std::uint32_t n = s.words[DL_STATUS_RX_WAITING];
            if (n > 0) {
                const std::size_t old = got.size();
                got.resize(old + n);
                ASSERT_EQ(dl_read(P, static_cast<std::int32_t>(n), got.data() + old), DL_OK);
            } else {
                ASSERT_EQ(rc, DL_OK) << "hang-up reported before \"bye\" was read";
                (void)dl_wait(P, 1);
            }
        }
        EXPECT_EQ(std::string(got.begin(), got.end()), "bye");
        // Then the next look for input says so, and every call after it.
        std::uint8_t byte = 0;
        for (int again = 0; again < 3; ++again) {
            std::int32_t rc = 0;
            (void)status_of(P, &rc);
            EXPECT_EQ(rc, DL_EHUNGUP);
            EXPECT_EQ(dl_read(P, 1, &byte), DL_EHUNGUP);
            EXPECT_EQ(dl_write(P, 1, "x"), DL_EHUNGUP);
            EXPECT_EQ(dl_wait(P, 18), DL_OK) << "a wait ends at once";
        }
        (void)dl_close(P);
        cleanup();
    }
}

TEST(Hangup, DevicePortSeesThePtyMasterClose) {
    auto pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->path.empty());
    ASSERT_EQ(dl_open_device(P, pty->path.c_str(), "115200,8N1"), DL_OK);
    pty.reset();  // the kernel hangs the terminal up and flushes its input
    std::int32_t rc = 0;
    (void)status_of(P, &rc);
    EXPECT_EQ(rc, DL_EHUNGUP);
    EXPECT_EQ(dl_write(P, 3, "abc"), DL_EHUNGUP);
    EXPECT_EQ(dl_close(P), DL_OK);
}

TEST(Hangup, WriteToAPipeWithoutReaderRaisesNoSignal) {
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(dl_open_fd(P, in[0], out[1]), DL_OK);
    close(out[0]);  // the reader of our output is gone; our input is still open
    EXPECT_EQ(dl_write(P, 1, "x"), DL_EHUNGUP);
    EXPECT_EQ(dl_write(P, 1, "x"), DL_EHUNGUP);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "the signal mask is as it was";
    EXPECT_EQ(dl_close(P), DL_OK);
    close(in[0]);
    close(in[1]);
    close(out[1]);
}

TEST(Hangup, QueuedBytesAreDroppedAndCloseDoesNotWait) {
    SocketPair line;
    ASSERT_TRUE(line.open(P));
    const Bytes data = pattern(100, 9);
    ASSERT_EQ(dl_write(P, 100, data.data()), DL_OK) << "a run this long is queued";
    line.close_peer();
    std::int32_t rc = 0;
    const LinkStatus s = status_of(P, &rc);
    EXPECT_EQ(rc, DL_EHUNGUP);
    EXPECT_EQ(s.words[DL_STATUS_TX_WAITING], 0u) << "nothing can drain: the queue is dropped";
    EXPECT_EQ(dl_write(P, 100, data.data()), DL_EHUNGUP);
    EXPECT_EQ(dl_close(P), DL_OK);
}

}  // namespace
