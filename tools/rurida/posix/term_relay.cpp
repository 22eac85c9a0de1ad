#include "term_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rurida::tool {

namespace {

// rx and rb flush their input a tenth of a millisecond or so after writing
// their answer; a block held this long after their last write arrives after
// the flush. It costs a block protocol that much per block.
constexpr auto kAnswerPause = std::chrono::milliseconds(5);
// The hex ZFIN header a receiver sends: ZPAD ZPAD ZDLE 'B' "08".
const std::string kZfin = std::string("**\x18") + "B08";
// Small socket buffers: a sender that looks at what the line has not taken
// yet should see the pty's backlog, not ours.
constexpr int kSocketBuffer = 16384;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes what it can of `pending` (both descriptors are non-blocking); false
// when the descriptor is gone.
bool push(int fd, bool socket, std::string& pending) {
    while (!pending.empty()) {
        // A socket whose reader is gone must not raise SIGPIPE.
        const ssize_t n = socket ? ::send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, pending.data(), pending.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n < 0) return false;
        pending.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::unique_ptr<PtyRelay> PtyRelay::start(int master, std::string& error) {
    std::unique_ptr<PtyRelay> relay(new PtyRelay());
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe2(relay->wake_, O_CLOEXEC) != 0) {
        error = std::string("cannot relay the pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    for (int fd : sv) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    relay->master_ = master;
    relay->line_fd_ = sv[0];
    relay->relay_fd_ = sv[1];
    set_nonblocking(master);
    set_nonblocking(sv[1]);
    relay->thread_ = std::thread([r = relay.get()] { r->run(); });
    return relay;
}

PtyRelay::~PtyRelay() {
    stop_.store(true);
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {line_fd_, relay_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void PtyRelay::run() {
    using Clock = std::chrono::steady_clock;
    char buffer[16384];
    bool master_open = true;
    while (!stop_.load()) {
        std::unique_lock<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        const bool held = pause_ && now < quiet_from_;
        int timeout_ms = 100;
        if (held && !to_master_.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_from_ - now).count();
            timeout_ms = static_cast<int>(left);
        }
        // Nothing more is read from a side while the other holds its bytes.
        pollfd fds[3] = {{master_, static_cast<short>(master_open && to_port_.empty() ? POLLIN : 0), 0},
                         {relay_fd_, static_cast<short>(POLLIN), 0},
                         {wake_[0], POLLIN, 0}};
        if (!to_port_.empty()) fds[1].events |= POLLOUT;
        if (!to_master_.empty() && master_open && !held) fds[0].events |= POLLOUT;
        if (!to_master_.empty()) fds[1].events = static_cast<short>(fds[1].events & ~POLLIN);
        lock.unlock();
        if (::poll(fds, 3, timeout_ms) < 0 && errno != EINTR) return;
        lock.lock();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && master_open) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                from_master(buffer, static_cast<std::size_t>(n));
                quiet_from_ = Clock::now() + kAnswerPause;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The command and everything on its terminal are gone: once
                // the port has what was read, it sees the end.
                master_open = false;
            }
        }
        if ((fds[1].revents & POLLIN) != 0 && to_master_.empty()) {
            const ssize_t n = ::recv(relay_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) from_port(buffer, static_cast<std::size_t>(n));
        }
        if (!push(relay_fd_, true, to_port_)) return;
        const bool may_write = !pause_ || Clock::now() >= quiet_from_;
        if (master_open && may_write && !push(master_, false, to_master_)) master_open = false;
        if (!master_open && to_port_.empty()) {
            ::shutdown(relay_fd_, SHUT_WR);
            // Stay until the session is done: it may still write to us.
            lock.unlock();
            pollfd w{wake_[0], POLLIN, 0};
            while (!stop_.load()) (void)::poll(&w, 1, 100);
            return;
        }
    }
}

void PtyRelay::from_master(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && watch_ == AFTER_FIN; ++i) {
        if (data[i] == 'O' && ++closing_os_ < 2) continue;
        if (data[i] != 'O') to_port_.append(static_cast<std::size_t>(2 - closing_os_), 'O');
        watch_ = NONE;
    }
    to_port_.append(data, n);
}

void PtyRelay::from_port(const char* data, std::size_t n) {
    to_master_.append(data, n);
    if (watch_ != RECEIVING) return;
    outgoing_tail_.append(data, n);
    if (outgoing_tail_.find(kZfin) != std::string::npos) {
        watch_ = AFTER_FIN;
        closing_os_ = 0;
    } else if (outgoing_tail_.size() > kZfin.size()) {
        outgoing_tail_.erase(0, outgoing_tail_.size() - kZfin.size());
    }
}

void PtyRelay::watch_zmodem_receive() {
    std::lock_guard<std::mutex> lock(mutex_);
    watch_ = RECEIVING;
    outgoing_tail_.clear();
}

void PtyRelay::transfer_over() {
    std::lock_guard<std::mutex> lock(mutex_);
    watch_ = NONE;
}

void PtyRelay::pause_after_answers(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_ = on;
}

}  // namespace rurida::tool
