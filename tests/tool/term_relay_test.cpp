// The pty relay of rurida term, with the test as the command on the pty's
// slave and as the session on the port's end of the relay.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tools/rurida/term_relay.cpp"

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

}  // namespace
}  // namespace rurida::test
