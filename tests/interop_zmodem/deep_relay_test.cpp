// ZMODEM through a relay that buffers a lot in front of a slow part, as an
// ssh channel or a TCP path with large windows does, in real time: rurida to
// rurida over TCP (send --tcp, receive --listen), rurida to rz, and sz to
// rurida beside sz to rz. The relay takes up to DEPTH bytes at once from
// each side and delivers them at RATE bytes a second.
//
// Scaled down to run in seconds: 400 KB at 40 KB/s through 300 KB of buffer
// (7.5 s of data), with a sender timeout of 1 s, so that a sender that
// streams the whole file into the buffer waits for the answer to its ZEOF
// longer than its five receive timeouts. RURIDA_DEEP_RELAY_LONG=1 runs the
// case as it is met: 4.5 MB at 60 KB/s through 4 MB (more than a minute of
// data could wait there), default timeouts.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/process.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Shape {
    std::size_t size, rate, depth;
    std::vector<std::string> sender_options;  // for rurida send
    std::chrono::seconds deadline;
};

Shape shape() {
    const char* env = std::getenv("RURIDA_DEEP_RELAY_LONG");
    if (env != nullptr && *env == '1') return {4500000, 60000, 4000000, {}, 300s};
    return {400000, 40000, 300000, {"--timeout", "1"}, 60s};
}

// Relays between two descriptors in a thread; each direction holds up to
// `depth` bytes read and not yet delivered, and delivers at `rate` bytes a
// second. An end of file is passed on once what came before it is out.
class DeepRelay {
public:
    DeepRelay(int a, int b, std::size_t rate, std::size_t depth)
        : dirs_{{a, b, {}, 0, false, false}, {b, a, {}, 0, false, false}}, rate_(rate), depth_(depth) {
        thread_ = std::thread([this] { run(); });
    }
    ~DeepRelay() {
        stop_ = true;
        thread_.join();
    }
    DeepRelay(const DeepRelay&) = delete;
    DeepRelay& operator=(const DeepRelay&) = delete;
    [[nodiscard]] std::size_t most_held() const { return most_held_; }

private:
    struct Dir {
        int from, to;
        std::string held;
        double credit;
        bool eof, shut;
    };

    void run() {
        auto last = Clock::now();
        std::vector<char> chunk(65536);
        while (!stop_ && !(dirs_[0].shut && dirs_[1].shut)) {
            pollfd fds[2] = {};
            for (int i = 0; i < 2; ++i) {
                fds[i].fd = dirs_[i].eof || dirs_[i].held.size() >= depth_ ? -1 : dirs_[i].from;
                fds[i].events = POLLIN;
            }
            (void)poll(fds, 2, 2);
            const auto now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - last).count();
            last = now;
            for (int i = 0; i < 2; ++i) {
                Dir& d = dirs_[i];
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const std::size_t room = std::min(chunk.size(), depth_ - d.held.size());
                    const ssize_t n = ::read(d.from, chunk.data(), room);
                    if (n > 0) {
                        d.held.append(chunk.data(), static_cast<std::size_t>(n));
                        most_held_ = std::max<std::size_t>(most_held_, d.held.size());
                    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                        d.eof = true;
                    }
                }
                // A burst of at most 10 ms, as a paced line would allow.
                d.credit = std::min(d.credit + elapsed * static_cast<double>(rate_), rate_ / 100.0 + 1);
                const std::size_t due = std::min(d.held.size(), static_cast<std::size_t>(d.credit));
                if (due > 0) {
                    const ssize_t n = ::send(d.to, d.held.data(), due, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        d.held.erase(0, static_cast<std::size_t>(n));
                        d.credit -= static_cast<double>(n);
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                        d.held.clear();
                        d.eof = true;
                    }
                }
                if (d.eof && d.held.empty() && !d.shut) {
                    ::shutdown(d.to, SHUT_WR);
                    d.shut = true;
                }
            }
        }
    }

    Dir dirs_[2];
    std::size_t rate_, depth_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> most_held_{0};
    std::thread thread_;
};

struct Outcome {
    Exit sender, receiver;
    std::string sender_err, receiver_err;
    double seconds = 0;
    std::size_t most_held = 0;
};

std::string report(const Outcome& o) {
    return "sender: " + describe(o.sender) + " [" + o.sender_err + "] receiver: " + describe(o.receiver) + " [" +
           o.receiver_err + "]";
}

// Both programs on stdio, each on a socketpair whose other end the relay holds.
Outcome run_through_relay(const Command& sender, const Command& receiver, const Shape& s) {
    int to_sender[2], to_receiver[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_sender), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, to_receiver), 0);
    Outcome o;
    const auto start = Clock::now();
    {
        DeepRelay relay(to_sender[1], to_receiver[1], s.rate, s.depth);
        Process rx(receiver, to_receiver[0]);
        Process tx(sender, to_sender[0]);
        ::close(to_sender[0]);
        ::close(to_receiver[0]);
        const auto deadline = start + s.deadline;
        o.sender = tx.wait_until(deadline);
        o.receiver = rx.wait_until(deadline);
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        o.sender_err = tx.stderr_text();
        o.receiver_err = rx.stderr_text();
        o.most_held = relay.most_held();
    }
    ::close(to_sender[1]);
    ::close(to_receiver[1]);
    return o;
}

Command rurida(std::vector<std::string> args, const std::string& cwd = "") {
    Command c;
    c.argv = {tool_path()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.cwd = cwd;
    return c;
}

Command lrzsz(const char* program, const std::string& cwd, std::vector<std::string> files = {}) {
    Command c;
    c.argv = {program, "-q"};
    c.argv.insert(c.argv.end(), files.begin(), files.end());
    c.cwd = cwd;
    return c;
}

std::vector<std::string> send_args(const Shape& s, std::vector<std::string> line) {
    std::vector<std::string> args = {"send", "-q"};
    args.insert(args.end(), line.begin(), line.end());
    args.insert(args.end(), s.sender_options.begin(), s.sender_options.end());
    args.push_back("big.bin");
    return args;
}

TEST(DeepRelay, RuridaToRuridaOverTcp) {
    if (tool_path().empty()) GTEST_SKIP() << "rurida is not built";
    const Shape s = shape();
    PeerFiles f("zdeep-tcp");
    f.add_bytes("big.bin", s.size);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string relay_port = std::to_string(ntohs(address.sin_port));

    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    const auto start = Clock::now();
    Process receiver(rurida({"receive", "--listen", "127.0.0.1:0", f.dst()}), null);
    std::string port;
    while (port.empty() && Clock::now() < start + 10s) {
        std::smatch m;
        const std::string err = receiver.stderr_text();
        if (std::regex_search(err, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) port = m[1];
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(port.empty()) << receiver.stderr_text();
    Process sender(rurida(send_args(s, {"--tcp", "127.0.0.1:" + relay_port}), f.src()), null);
    ::close(null);
    const int from_sender = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(from_sender, 0);
    const int to_receiver = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    ASSERT_EQ(::connect(to_receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Outcome o;
    {
        DeepRelay relay(from_sender, to_receiver, s.rate, s.depth);
        o.sender = sender.wait_until(start + s.deadline);
        o.receiver = receiver.wait_until(start + s.deadline);
        o.most_held = relay.most_held();
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    o.sender_err = sender.stderr_text();
    o.receiver_err = receiver.stderr_text();
    ::close(from_sender);
    ::close(to_receiver);
    ::close(listener);
    EXPECT_TRUE(o.sender.ok() && o.receiver.ok()) << report(o);
    EXPECT_TRUE(f.all_arrived());
    // Never more than a few seconds of data held in the relay.
    EXPECT_LE(o.most_held, 3 * s.rate) << o.seconds << " s";
    std::cout << "rurida>rurida over TCP: " << o.seconds << " s, most held " << o.most_held << " bytes\n";
}

TEST(DeepRelay, RuridaToRz) {
    REQUIRE_PEERS("rz");
    const Shape s = shape();
    PeerFiles f("zdeep-rz");
    f.add_bytes("big.bin", s.size);
    const Outcome o = run_through_relay(rurida(send_args(s, {}), f.src()), lrzsz("rz", f.dst()), s);
    EXPECT_TRUE(o.sender.ok() && o.receiver.ok()) << report(o);
    EXPECT_TRUE(f.all_arrived());
    EXPECT_LE(o.most_held, 3 * s.rate) << o.seconds << " s";
    std::cout << "rurida>rz: " << o.seconds << " s, most held " << o.most_held << " bytes\n";
}

// The classic sender streams without a window; wherever rz takes its file
// through the relay, the rurida receiver takes it too.
TEST(DeepRelay, SzToRuridaWhereverSzToRzCompletes) {
    REQUIRE_PEERS("sz", "rz");
    const Shape s = shape();
    PeerFiles ref("zdeep-szrz");
    ref.add_bytes("big.bin", s.size);
    const Outcome classic = run_through_relay(lrzsz("sz", ref.src(), {"big.bin"}), lrzsz("rz", ref.dst()), s);
    std::cout << "sz>rz: " << classic.seconds << " s, " << report(classic) << "\n";
    if (!(classic.sender.ok() && classic.receiver.ok() && ref.all_arrived())) {
        GTEST_SKIP() << "sz>rz does not complete through this relay: " << report(classic);
    }
    PeerFiles f("zdeep-sz");
    f.add_bytes("big.bin", s.size);
    const Outcome o = run_through_relay(lrzsz("sz", f.src(), {"big.bin"}), rurida({"receive", "-q", f.dst()}), s);
    EXPECT_TRUE(o.sender.ok() && o.receiver.ok()) << report(o);
    EXPECT_TRUE(f.all_arrived());
    std::cout << "sz>rurida: " << o.seconds << " s\n";
}

}  // namespace
}  // namespace rurida::test
