// The pty relay of rurida term, with the test as the command on the pty's
// slave and as the session on the port's end of the relay.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rurida/posix/term_relay.cpp"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads from `fd` until `want` bytes have come or `limit` has passed.
std::string read_some(int fd, std::size_t want, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.size() < want && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

class RelayOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave_, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
        std::string error;
        relay_ = tool::PtyRelay::start(master_, error);
        ASSERT_TRUE(relay_) << error;
    }
    void TearDown() override {
        relay_.reset();
        for (int fd : {master_, slave_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::unique_ptr<tool::PtyRelay> relay_;
};

// The classic block receivers write their ACK and flush their input at
// once: the next block must come after that flush, or it is thrown away and
// the receiver waits seconds before it asks again.
TEST_F(RelayOnPty, WhileSendingABlockWaitsUntilTheReceiversFlushIsPast) {
    relay_->pause_after_answers(true);
    const std::string block(1029, 'B');
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("block " + std::to_string(round));
        const auto acked = Clock::now();
        ASSERT_EQ(::write(slave_, "\x06", 1), 1);
        std::thread sender([&] {
            // The session's sender answers the ACK as soon as it sees it.
            if (read_some(relay_->line_fd(), 1, 2000ms) == "\x06") {
                (void)!::write(relay_->line_fd(), block.data(), block.size());
            }
        });
        // As rb does it, a moment later.
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(::tcflush(slave_, TCIFLUSH), 0);
        const std::string got = read_some(slave_, block.size(), 2000ms);
        const auto arrived = Clock::now();
        sender.join();
        EXPECT_EQ(got, block);
        EXPECT_GE(arrived - acked, 5ms) << "the block came before the pause after the ACK was over";
    }
}

// After the receiver's ZFIN the session's receiver takes "OO" and leaves
// the rest for the screen. sz's own flush often throws its "OO" away on a
// pty; the relay then puts it before the prompt, once and only then.
TEST_F(RelayOnPty, AfterTheReceiversZfinTheClosingOsComeFirst) {
    const std::string zfin = std::string("**\x18") + "B0800000000022d\r\x8a";
    struct Case {
        const char* why;
        std::vector<std::string> writes;  // by the command, one after the other
        std::string to_session;
    };
    const Case cases[] = {
        {"OO came: passed as it is", {"OOremote$ "}, "OOremote$ "},
        {"OO came in two reads", {"O", "Oremote$ "}, "OOremote$ "},
        {"OO was flushed away: put before the prompt", {"remote$ "}, "OOremote$ "},
        {"one O came", {"O", "remote$ "}, "OOremote$ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        relay_->watch_zmodem_receive();
        // The ZFIN may be cut by the reads.
        ASSERT_EQ(::write(relay_->line_fd(), zfin.data(), 3), 3);
        ASSERT_EQ(read_some(slave_, 3, 2000ms), zfin.substr(0, 3));
        ASSERT_EQ(::write(relay_->line_fd(), zfin.data() + 3, zfin.size() - 3), static_cast<ssize_t>(zfin.size() - 3));
        ASSERT_EQ(read_some(slave_, zfin.size() - 3, 2000ms), zfin.substr(3));
        std::string got;
        for (const std::string& w : c.writes) {
            ASSERT_EQ(::write(slave_, w.data(), w.size()), static_cast<ssize_t>(w.size()));
            got += read_some(relay_->line_fd(), w.size(), 2000ms);
        }
        got += read_some(relay_->line_fd(), c.to_session.size() - std::min(got.size(), c.to_session.size()), 200ms);
        relay_->transfer_over();
        EXPECT_EQ(got, c.to_session);
    }
    // Outside a receive nothing is added.
    ASSERT_EQ(::write(slave_, "remote$ ", 8), 8);
    EXPECT_EQ(read_some(relay_->line_fd(), 10, 200ms), "remote$ ");
}

}  // namespace
}  // namespace rurida::test
