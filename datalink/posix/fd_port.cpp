#include "datalink/posix/fd_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "datalink/clock.h"
#include "datalink/io_counts.h"
#include "datalink/port_table.h"
#include "datalink/posix/termios_settings.h"

namespace zedive {
namespace {

[[nodiscard]] bool is_socket(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Two descriptors of one character device (a terminal open twice, or
// duplicated onto stdin and stdout).
[[nodiscard]] bool same_device(int a, int b) {
    struct stat sa{};
    struct stat sb{};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

[[nodiscard]] bool is_fifo(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Either end of a pseudo-terminal. Its output never waits for a line, so
// it counts nothing unsent: there is no need to ask it.
[[nodiscard]] bool is_pty(int fd) {
#if defined(__linux__)
    constexpr unsigned FIRST_PTY_SLAVE_MAJOR = 136;  // Unix98 slaves: majors 136-143
    constexpr unsigned LAST_PTY_SLAVE_MAJOR = 143;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned device_major = major(st.st_rdev);
    if (device_major >= FIRST_PTY_SLAVE_MAJOR && device_major <= LAST_PTY_SLAVE_MAJOR) return true;
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;  // only a master has a slave's number
#else
    (void)fd;
    return false;
#endif
}

// A peer that went away: EOF aside, these are how pipes, sockets and ptys
// report it.
[[nodiscard]] bool hung_up(int error) {
    return error == EPIPE || error == EIO || error == ECONNRESET || error == ENOTCONN ||
           error == ENXIO;
}

[[nodiscard]] int poll_ms(std::uint64_t ns) {
    const std::uint64_t ms = (ns + 999999) / 1000000;
    return static_cast<int>(std::min<std::uint64_t>(ms, 1000000));
}

// Line time of `bytes` at a terminal's output speed (ten bits a byte, 8N1);
// 0 when the descriptor has no speed to tell.
[[nodiscard]] std::uint64_t line_time_ns(int fd, std::uint64_t bytes) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 0;
    const std::uint64_t bits_per_s = bits_per_second(cfgetospeed(&t));
    if (bits_per_s == 0) return 0;
    return bytes * 10u * clock::NS_PER_SECOND / bits_per_s;
}

}  // namespace

FdPort::FdPort(int read_fd, int write_fd, bool owned, std::vector<FdRestore> restores)
    : read_fd_(read_fd),
      write_fd_(write_fd),
      owned_(owned),
      restores_(std::move(restores)),
      rx_(RX_BUFFER) {
    read_socket_ = is_socket(read_fd_);
    write_socket_ = read_fd_ == write_fd_ ? read_socket_ : is_socket(write_fd_);
    write_fifo_ = !write_socket_ && is_fifo(write_fd_);
    read_tty_ = isatty(read_fd_) != 0;
    write_tty_ = isatty(write_fd_) != 0;
    one_device_ = read_fd_ == write_fd_ || (read_tty_ && write_tty_ && same_device(read_fd_, write_fd_));
    if (write_tty_) retry_interval_ns_ = line_time_ns(write_fd_, RETRY_BYTES);
    tty_unsent_silent_ = write_tty_ && is_pty(write_fd_);
}

FdPort::~FdPort() { stop_drainer(); }

std::int32_t FdPort::fault_code() const {
    if (read_fault_ == Fault::DEVICE || write_fault_ == Fault::DEVICE) return DL_EDEVICE;
    if (read_fault_ == Fault::HUNGUP || write_fault_ == Fault::HUNGUP) return DL_EHUNGUP;
    return DL_OK;
}

void FdPort::fill() {
    if (read_fault_ != Fault::NONE) return;
    std::uint8_t* const end = rx_.free_end();
    const std::size_t space = rx_.space();
    if (space == 0) return;
    long n;
    do {
        io::count(io::reads);
        n = read_socket_ ? recv(read_fd_, end, space, MSG_DONTWAIT) : ::read(read_fd_, end, space);
    } while (n < 0 && errno == EINTR);
    next_input_check_ns_ = 0;
    if (n > 0) {
        rx_.filled(static_cast<std::size_t>(n));
        kernel_waiting_ = 0;
        note_answer();
        // Reads closer together than a piece can come took one piece in two.
        const std::uint64_t now = clock::monotonic_ns();
        const std::uint64_t gap = now - last_piece_ns_;
        const bool close = last_piece_ns_ != 0 && gap <= PIECE_GAP_NS;
        piece_run_ = (close && gap < GATHER_MIN_SLEEP_NS ? piece_run_ : 0) + static_cast<std::uint64_t>(n);
        if (close) {
            if (gap >= GATHER_MIN_SLEEP_NS) piece_gap_ns_ = gap;
            piece_bytes_ = std::max(piece_bytes_, piece_run_);
        }
        last_piece_ns_ = now;
        if (static_cast<std::size_t>(n) == space) {
            // The buffer is full: the kernel may hold more.
            int more = 0;
            io::count(io::others);
            if (ioctl(read_fd_, FIONREAD, &more) == 0 && more > 0) {
                kernel_waiting_ = static_cast<std::uint32_t>(more);
            }
        }
        return;
    }
    kernel_waiting_ = 0;
    if (n == 0) {
        read_fault_ = Fault::HUNGUP;  // end of file: the writer is gone
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        read_fault_ = hung_up(errno) ? Fault::HUNGUP : Fault::DEVICE;
    } else {
        next_input_check_ns_ = clock::monotonic_ns() + INPUT_RECHECK_NS;
    }
    if (read_fault_ == Fault::HUNGUP && write_fault_ == Fault::NONE) {
        // A hang-up ends the whole link: a pty master, for one, would go on
        // taking bytes that nobody will read.
        write_fault_ = Fault::HUNGUP;
        tx_head_ = tx_tail_ = 0;
        blocked_ = false;
    }
}

void FdPort::refill_if_dry(CallClock& clock) {
    if (held() != 0) return;
    if (next_input_check_ns_ != 0 && clock.now_ns() < next_input_check_ns_) return;
    fill();
}

void FdPort::look_for_input() {
    if (looks_since_write_ < LOOKS_BEFORE_FLUSH) ++looks_since_write_;
    if (looks_since_write_ >= LOOKS_BEFORE_FLUSH) (void)flush();
}

long FdPort::raw_write(const std::uint8_t* bytes, std::size_t length) {
    io::count(io::writes);
    if (write_socket_) return send(write_fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!write_fifo_) return ::write(write_fd_, bytes, length);
    // A pipe whose reader is gone raises SIGPIPE: hold it back on this
    // thread and take it away again, leaving the process's disposition and
    // any SIGPIPE already pending alone.
    sigset_t pipe_set;
    sigset_t old_set;
    sigset_t pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    io::count(io::others);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const long n = ::write(write_fd_, bytes, length);
    const int saved_errno = errno;
    if (n < 0 && saved_errno == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved_errno;
    return n;
}

std::int32_t FdPort::flush(bool room_seen) {
    if (write_fault_ != Fault::NONE) return fault_code();
    if (queued() == 0) return DL_OK;
    // Asking a full terminal again at every call only collects EAGAINs.
    if (blocked_ && !room_seen && retry_interval_ns_ != 0 && clock::monotonic_ns() < retry_at_ns_) {
        return DL_OK;
    }
    long n;
    do {
        n = raw_write(tx_ + tx_head_, queued());
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        if (n > 0) {
            tx_progress_ns_ = clock::monotonic_ns();
            if (write_tty_) {
                if (tty_first_write_ns_ == 0) tty_first_write_ns_ = tx_progress_ns_;
                tty_written_ += static_cast<std::uint64_t>(n);
            }
        }
        written_since_unsent_check_ += static_cast<std::size_t>(n);
        tx_head_ += static_cast<std::size_t>(n);
        if (n > 0 && queued() == 0) exchange_sent_ns_ = tx_progress_ns_;
        // A terminal that took part of the queue is being read: it may take
        // more at once. One that took nothing is tried again by time.
        blocked_ = queued() != 0;
        if (blocked_) retry_at_ns_ = n == 0 ? clock::monotonic_ns() + retry_interval_ns_ : 0;
        if (!blocked_ && !window_open_) tx_head_ = tx_tail_ = 0;
        return DL_OK;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked_ = true;
        retry_at_ns_ = clock::monotonic_ns() + retry_interval_ns_;
        return DL_OK;
    }
    write_fault_ = hung_up(errno) ? Fault::HUNGUP : Fault::DEVICE;
    tx_head_ = tx_tail_ = 0;  // nothing will ever take these bytes
    return fault_code();
}

void FdPort::note_answer() {
    if (exchange_sent_ns_ == 0) return;
    const std::uint64_t us = (clock::monotonic_ns() - exchange_sent_ns_) / 1000u;
    round_trip_us_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(us, 1, UINT32_MAX));
    exchange_sent_ns_ = 0;
}

std::int32_t FdPort::status(LinkStatus& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    look_for_input();
    CallClock clock;
    refill_if_dry(clock);
    look_at_kernel_output(clock);
    const std::uint32_t waiting = static_cast<std::uint32_t>(held()) + kernel_waiting_;
    const auto ours = static_cast<std::uint32_t>(queued());
    fill_status(status, waiting, ours, ours + kernel_unsent_);
    status.words[DL_STATUS_ROUND_TRIP_US] = round_trip_us_;
    if (read_fault_ == Fault::DEVICE || write_fault_ == Fault::DEVICE) return DL_EDEVICE;
    if (waiting == 0) return fault_code();
    return DL_OK;
}

std::int32_t FdPort::read(std::int32_t count, std::uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    look_for_input();
    const std::size_t want = static_cast<std::size_t>(count);
    if (want == 0) {
        CallClock clock;
        refill_if_dry(clock);  // the zero-length read refills a dry buffer
        return DL_OK;
    }
    if (held() < want) fill();
    if (held() < want && read_fault_ == Fault::NONE) {
        // More than the buffer holds: take it only if the kernel has it all.
        int kernel = 0;
        io::count(io::others);
        if (ioctl(read_fd_, FIONREAD, &kernel) == 0 && kernel > 0 &&
            held() + static_cast<std::size_t>(kernel) >= want) {
            rx_.reserve(want);
            for (int tries = 0; tries < 4 && held() < want && read_fault_ == Fault::NONE; ++tries) {
                fill();
            }
        }
    }
    if (held() < want) {
        if (held() == 0 && read_fault_ != Fault::NONE) return fault_code();
        return DL_EUNDERRUN;
    }
    rx_.take(buffer, want);
    return DL_OK;
}

std::int32_t FdPort::peek(const std::uint8_t*& bytes, std::uint32_t& count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    look_for_input();
    CallClock clock;
    refill_if_dry(clock);
    bytes = rx_.front();
    count = static_cast<std::uint32_t>(held());
    return count != 0 ? DL_OK : fault_code();
}

std::int32_t FdPort::consume(std::uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    if (count > held()) return DL_EUNDERRUN;
    rx_.consume(count);
    return DL_OK;
}

std::int32_t FdPort::write(std::int32_t count, const std::uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    window_open_ = false;
    if (write_fault_ != Fault::NONE) return fault_code();
    const std::size_t length = static_cast<std::size_t>(count);
    if (length > DL_TX_QUEUE_SIZE - queued()) {
        if (const std::int32_t rc = flush(); rc != DL_OK) return rc;
        if (length > DL_TX_QUEUE_SIZE - queued()) return DL_EQUEUEFULL;
    }
    make_room_at_tail(length);
    std::memcpy(tx_ + tx_tail_, buffer, length);
    return queued_at_tail(length);
}

void FdPort::make_room_at_tail(std::size_t length) {
    if (tx_tail_ + length > DL_TX_QUEUE_SIZE) {
        std::memmove(tx_, tx_ + tx_head_, queued());
        tx_tail_ -= tx_head_;
        tx_head_ = 0;
    }
}

std::int32_t FdPort::queued_at_tail(std::size_t length) {
    const bool was_empty = queued() == 0;
    // The tail of a subpacket whose head filled the last window goes with
    // what follows it: alone it would be a write of a few bytes.
    const bool lone = was_empty && length < SMALL_WRITE && !continued_;
    continued_ = false;
    if (!lone && length != 0) bulk_since_purge_ = true;
    tx_tail_ += length;
    looks_since_write_ = 0;
    if (was_empty && length != 0) tx_progress_ns_ = clock::monotonic_ns();
    std::int32_t rc = DL_OK;
    if (!gather_ || lone || (queued() >= FLUSH_MARK && !blocked_)) rc = flush();
    if (queued() != 0) arm_drainer();
    return rc;
}

std::int32_t FdPort::reserve(std::int32_t want, std::uint8_t*& bytes, std::int32_t& room) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_open_ = false;
    bytes = nullptr;
    room = 0;
    if (closed_) return DL_ENOPORT;
    if (write_fault_ != Fault::NONE) return fault_code();
    window_want_ = static_cast<std::size_t>(want);
    window_ = std::min(window_want_, DL_TX_QUEUE_SIZE - queued());
    if (queued() == 0 && tx_head_ != 0) tx_head_ = tx_tail_ = 0;
    make_room_at_tail(window_);
    window_open_ = true;
    bytes = tx_ + tx_tail_;
    room = static_cast<std::int32_t>(window_);
    return DL_OK;
}

std::int32_t FdPort::commit(std::int32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool open = window_open_;
    window_open_ = false;
    if (closed_) return DL_ENOPORT;
    if (write_fault_ != Fault::NONE) return fault_code();
    const auto length = static_cast<std::size_t>(count);
    if (!open || length > window_) return DL_EINVAL;
    if (length == 0) {
        if (queued() == 0) tx_head_ = tx_tail_ = 0;
        return DL_OK;
    }
    const bool filled = length == window_ && window_ < window_want_;
    const std::int32_t rc = queued_at_tail(length);
    continued_ = filled;
    return rc;
}

std::int32_t FdPort::gather_writes(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    gather_ = on;
    if (on) return DL_OK;
    const std::int32_t rc = flush();
    if (queued() != 0) arm_drainer();
    return rc;
}

std::int32_t FdPort::drain_in_waits(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    caller_drains_ = on;
    if (!on && queued() != 0) arm_drainer();
    return DL_OK;
}

std::uint64_t FdPort::drain_due_ns() const {
    return std::max(tx_progress_ns_, wait_end_ns_) + GATHER_LIMIT_NS;
}

void FdPort::set_drain_timer(std::uint64_t due_ns) {
    if (drain_timer_fd_ < 0) return;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(due_ns / clock::NS_PER_SECOND);
    when.it_value.tv_nsec = static_cast<long>(due_ns % clock::NS_PER_SECOND);
    io::count(io::others);
    (void)timerfd_settime(drain_timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
    drain_timer_ns_ = due_ns;
}

void FdPort::arm_drainer() {
    // A thread of its own only where no call of the caller's may come.
    if (caller_drains_ && !drainer_.joinable()) return;
    if (!drainer_.joinable()) {
        if (drain_timer_fd_ < 0) drain_timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (drain_wake_fd_ < 0) drain_wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without them, or without a thread, the queue goes out with the
        // next call that writes, waits or closes.
        if (drain_timer_fd_ < 0 || drain_wake_fd_ < 0) return;
        try {
            drainer_ = std::thread([this] { drain_in_background(); });
        } catch (const std::system_error&) {
            return;
        }
    }
    if (waiting_) return;  // the wait moves the queue, and arms the timer when it ends
    const std::uint64_t due = drain_due_ns();
    if (drain_timer_ns_ == 0 || due < drain_timer_ns_) set_drain_timer(due);
}

void FdPort::drain_in_background() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set while this thread drains a full descriptor, with the progress it made
    // itself: progress by anyone else means the caller moves the queue again.
    bool draining = false;
    bool room = false;  // the descriptor reported room at the last look
    std::uint64_t own_progress = 0;
    while (!drainer_stop_) {
        if (draining && tx_progress_ns_ != own_progress) draining = false;
        const bool holding = queued() != 0 && write_fault_ == Fault::NONE && !waiting_;
        if (!holding) draining = false;
        if (holding && !draining) {
            const std::uint64_t due = drain_due_ns();
            if (clock::monotonic_ns() >= due) {
                draining = true;
            } else if (drain_timer_ns_ == 0 || drain_timer_ns_ > due) {
                set_drain_timer(due);
            }
        }
        int timeout = -1;
        if (draining) {
            (void)flush(room);
            own_progress = tx_progress_ns_;
            if (queued() == 0 || write_fault_ != Fault::NONE) continue;
            // A terminal reports room late: it is tried again by time.
            if (retry_interval_ns_ != 0) {
                const std::uint64_t now = clock::monotonic_ns();
                timeout = retry_at_ns_ > now ? poll_ms(retry_at_ns_ - now) : 0;
            }
        }
        // Asleep until the timer goes off or the thread is to end; while
        // draining, until the descriptor has room.
        pollfd fds[2] = {{drain_wake_fd_, POLLIN, 0},
                         draining ? pollfd{write_fd_, POLLOUT, 0} : pollfd{drain_timer_fd_, POLLIN, 0}};
        lock.unlock();
        io::count(io::others);
        const int ready = poll(fds, 2, timeout);
        room = draining && ready > 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
        std::uint64_t expirations = 0;
        (void)!::read(drain_timer_fd_, &expirations, sizeof expirations);
        lock.lock();
        if (drain_timer_ns_ != 0 && clock::monotonic_ns() >= drain_timer_ns_) drain_timer_ns_ = 0;
    }
}

void FdPort::stop_drainer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drainer_stop_ = true;
    }
    if (drain_wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(drain_wake_fd_, &one, sizeof one);
    }
    if (drainer_.joinable()) drainer_.join();
    for (int* fd : {&drain_timer_fd_, &drain_wake_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void FdPort::look_at_kernel_output(CallClock& clock) {
    if (write_fault_ != Fault::NONE) {
        kernel_unsent_ = 0;
        return;
    }
    // Nothing written since the kernel last held nothing: it still holds nothing.
    if (kernel_unsent_ == 0 && written_since_unsent_check_ == 0) return;
    if (written_since_unsent_check_ < UNSENT_RECHECK_BYTES && clock.now_ns() < next_unsent_check_ns_) return;
    const std::uint64_t now = clock.now_ns();
    next_unsent_check_ns_ = now + UNSENT_RECHECK_NS;
    written_since_unsent_check_ = 0;
    if (tty_unsent_silent_) {
        kernel_unsent_ = 0;
        return;
    }
    int pending = 0;
    int rc = -1;
    io::count(io::others);
    if (write_socket_ || write_tty_) {
        rc = ioctl(write_fd_, TIOCOUTQ, &pending);  // SIOCOUTQ on a socket: not yet read by the peer
    } else if (write_fifo_) {
        rc = ioctl(write_fd_, FIONREAD, &pending);  // what the pipe holds unread
    }
    kernel_unsent_ = rc == 0 && pending > 0 ? static_cast<std::uint32_t>(pending) : 0u;
    if (write_tty_ && kernel_unsent_ != 0) tty_counts_unsent_ = true;
    if (write_tty_ && !tty_counts_unsent_ && retry_interval_ns_ != 0 && tty_first_write_ns_ != 0) {
        // Twice what the line could have carried since the first write, and
        // more than any driver queues: the bytes did not wait for the line.
        const std::uint64_t carried = (now - tty_first_write_ns_) / retry_interval_ns_ * RETRY_BYTES + RETRY_BYTES;
        if (tty_written_ > 2 * carried + UNPACED_SLACK_BYTES) tty_unsent_silent_ = true;
    }
}

void FdPort::discard_kernel_input() {
    if (read_tty_) {
        io::count(io::others);
        tcflush(read_fd_, TCIFLUSH);
        return;
    }
    // Pipes and sockets cannot be flushed: read away what is there now.
    for (int rounds = 0; rounds < 16 && read_fault_ == Fault::NONE; ++rounds) {
        rx_.clear();
        fill();
        if (held() < rx_.capacity()) break;
    }
    rx_.clear();
}

std::int32_t FdPort::purge(std::int32_t which) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    if (which == 0 || which == 2) {
        rx_.clear();
        kernel_waiting_ = 0;
        discard_kernel_input();
    }
    if (which == 1 || which == 2) {
        tx_head_ = tx_tail_ = 0;
        window_open_ = false;
        continued_ = false;
        blocked_ = false;
        next_unsent_check_ns_ = 0;  // a terminal's output is gone now
        // A pty discards on TCOFLUSH whatever its master has not taken in
        // yet, which right after a write is all of it. Short writes onto an
        // empty queue (a greeting before a transfer, a header, typed keys)
        // went out whole and are no stale stream: they stay.
        if (write_tty_ && bulk_since_purge_) {
            io::count(io::others);
            tcflush(write_fd_, TCOFLUSH);
        }
        bulk_since_purge_ = false;
    }
    return DL_OK;
}

std::int32_t FdPort::wait(std::int32_t ticks, const Gather& gather) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return DL_ENOPORT;
    looks_since_write_ = LOOKS_BEFORE_FLUSH;
    next_unsent_check_ns_ = 0;  // after a wait the kernel's output is worth a fresh look
    const bool manual = clock::is_manual();
    // The rest of a run may be a single byte (a header's LF): it is still slept for.
    const bool gathering = !manual && gather.ns > 0 && (gather.bytes > 1 || (gather.rest && gather.bytes != 0));
    const bool room_only = gathering && gather.bytes > MOST_GATHER_BYTES;
    const std::size_t queued_at_start = queued();
    // A descriptor that took only part of the queue at the last try is full:
    // the poll below tells when room opens (at once if it has), where a
    // write now would only collect an EAGAIN. A terminal, whose report can
    // come late, is still tried again by time.
    const bool refused = blocked_ && queued_at_start != 0 && ticks != 0 && !room_only;
    if (refused) {
        if (retry_interval_ns_ != 0 && retry_at_ns_ == 0) retry_at_ns_ = clock::monotonic_ns() + retry_interval_ns_;
    } else if (queued_at_start != 0) {
        (void)flush();
    }
    if (queued() < queued_at_start) return DL_OK;  // room opened
    const bool full = queued() == DL_TX_QUEUE_SIZE;
    // What the kernel got since goes into the buffer first: it is new input.
    if (full && held() != 0) fill();
    if ((held() != 0 && reported_input_.ends_wait(rx_.version(), full)) || kernel_waiting_ != 0 ||
        fault_code() != DL_OK || ticks == 0) {
        return DL_OK;
    }
    // The drain thread stays asleep while the wait moves the queue; its timer
    // starts again from the wait's end. While waits are short and follow
    // each other closely the timer stays armed instead (two timer calls a
    // wait otherwise): should this one be long after all, the thread wakes
    // once and finds the wait moving the queue. A sleep through input is
    // long by design: the timer goes.
    struct Waiting {
        FdPort& port;
        const std::uint64_t start_ns = clock::monotonic_ns();
        Waiting(FdPort& p, bool long_sleep) : port(p) {
            port.waiting_ = true;
            const bool streaming = !long_sleep && port.last_wait_ns_ < SHORT_WAIT_NS &&
                                   start_ns - port.wait_end_ns_ < SHORT_WAIT_NS;
            if (port.drain_timer_ns_ != 0 && !streaming) port.set_drain_timer(0);
        }
        ~Waiting() {
            port.waiting_ = false;
            port.wait_end_ns_ = clock::monotonic_ns();
            port.last_wait_ns_ = port.wait_end_ns_ - start_ns;
            if (port.queued() != 0 && !port.closed_) port.arm_drainer();
        }
    } const waiting(*this, room_only);
    const std::uint64_t start_tick = clock::now_ticks();
    const std::uint64_t end_ns = clock::monotonic_ns() + clock::wait_limit_ns(ticks, gather.limit_ns);
    // No poll tells when the kernel's output shrinks: while it holds bytes
    // of ours, look at it again every few ms, and return once it has shrunk.
    if (queued() == 0) {
        CallClock clock;
        look_at_kernel_output(clock);
    }
    const std::uint32_t unsent_at_start = queued() == 0 ? kernel_unsent_ : 0;
    // Except where the kernel's buffer is small against our bytes (a
    // socket's send buffer of a few KiB): there room is reported only once
    // they have left. A descriptor that reports room at once has more than
    // enough, and is looked at by time instead.
    bool room_tells = unsent_at_start != 0 && !write_tty_;
    // A terminal's own speed gives the pace of the looks.
    int look_ms = OUTPUT_LOOK_MS;
    if (unsent_at_start != 0 && retry_interval_ns_ != 0) {
        const std::uint64_t half_ns = retry_interval_ns_ * unsent_at_start / RETRY_BYTES / 2;
        look_ms = std::max(OUTPUT_LOOK_MS, poll_ms(half_ns));
    }
    // A gathering for more than a port holds sleeps through its input until
    // the window ends, or until the descriptor has room for the queue: a
    // sender reads the answers that came meanwhile in one go, and a full
    // terminal is tried again at the end, not once per KiB. The queue goes
    // out then only if nothing came: an answer may make it stale (a ZRPOS
    // asks for an earlier position), so the caller reads it first, and its
    // next write or wait sends the queue.
    const auto end_sleep_through = [this] {
        if (queued() == 0) return DL_OK;
        pollfd in{read_fd_, POLLIN, 0};
        io::count(io::others);
        if (poll(&in, 1, 0) == 0) {
            (void)flush(true);
        } else {
            looks_since_write_ = 0;
        }
        return DL_OK;
    };
    if (gathering && gather.rest && !room_only && held() == 0 && sleep_for_rest(gather, end_ns, lock)) return DL_OK;
    const std::uint64_t room_end_ns = room_only ? std::min(end_ns, clock::monotonic_ns() + gather.ns) : end_ns;
    for (;;) {
        const bool ours = queued() != 0;
        pollfd fds[2] = {{room_only ? -1 : read_fd_, POLLIN, 0}, {write_fd_, POLLOUT, 0}};
        const bool room_wanted = ours || room_tells;
        nfds_t nfds = room_wanted ? 2 : 1;
        // One device behind both descriptors (a terminal on stdin and
        // stdout): one entry asks it both, and the poll looks at it once a
        // pass instead of twice.
        const bool merged = room_wanted && !room_only && one_device_;
        if (merged) {
            fds[0].events = POLLIN | POLLOUT;
            nfds = 1;
        }
        const std::uint64_t now = clock::monotonic_ns();
        if (room_only && now >= room_end_ns) return end_sleep_through();
        if (now >= end_ns) return DL_OK;
        std::uint64_t sleep_ns = (room_only ? room_end_ns : end_ns) - now;
        // A full terminal is tried again by time: its report of room comes late.
        if (!room_only && ours && blocked_ && retry_interval_ns_ != 0) {
            sleep_ns = std::min(sleep_ns, retry_at_ns_ > now ? retry_at_ns_ - now : 0);
        }
        // The manual clock moves without telling us: look again each ms.
        int timeout = manual ? 1 : poll_ms(sleep_ns);
        if (unsent_at_start != 0 && !room_tells) timeout = std::min(timeout, look_ms);
        lock.unlock();
        io::count(io::others);
        const int ready = poll(fds, nfds, timeout);
        lock.lock();
        if (closed_) return DL_ENOPORT;
        if (ready < 0 && errno != EINTR) return DL_OK;
        // A signal (a cancel, often) ends the wait: the caller looks.
        if (ready < 0) return room_only ? end_sleep_through() : DL_OK;
        if (ready > 0) {
            const bool input = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if (input) next_input_check_ns_ = 0;
            const short out_events = merged ? fds[0].revents : nfds == 2 ? fds[1].revents : 0;
            const bool room = room_wanted && (out_events & (POLLOUT | POLLERR | POLLHUP)) != 0;
            if (room && ours && room_only) return end_sleep_through();
            if (room && ours) {
                // It also found no input: the next look for some can wait as
                // after a read that found none.
                if (!input && held() == 0) next_input_check_ns_ = clock::monotonic_ns() + INPUT_RECHECK_NS;
                (void)flush(true);
                return DL_OK;
            }
            if (room && !input) {
                next_unsent_check_ns_ = 0;
                CallClock clock;
                look_at_kernel_output(clock);
                if (kernel_unsent_ < unsent_at_start) return DL_OK;  // room opened in the kernel
                room_tells = false;
                continue;
            }
            if (!gathering || !input) return DL_OK;
            fill();
            if (fault_code() != DL_OK || held() >= gather.bytes || held() == 0) return DL_OK;
            gather_input(gather, end_ns, lock);
            return DL_OK;
        }
        if (manual && clock::now_ticks() - start_tick >= static_cast<std::uint64_t>(ticks)) {
            return DL_OK;
        }
        if (ours && blocked_ && retry_interval_ns_ != 0 && clock::monotonic_ns() >= retry_at_ns_) {
            const std::size_t before = queued();
            (void)flush(true);
            if (queued() < before || fault_code() != DL_OK) return DL_OK;
        }
        if (unsent_at_start != 0 && !room_tells) {
            next_unsent_check_ns_ = 0;
            CallClock clock;
            look_at_kernel_output(clock);
            if (kernel_unsent_ < unsent_at_start) return DL_OK;  // room opened in the kernel
        }
    }
}

// A sleep that input does not end; room in the terminal does while we hold
// bytes to write. The poll's result.
int FdPort::sleep_unless_room(std::uint64_t sleep_ns, std::unique_lock<std::mutex>& lock) {
    pollfd out{write_fd_, POLLOUT, 0};
    const nfds_t nfds = queued() != 0 ? 1 : 0;
    const timespec pause{static_cast<time_t>(sleep_ns / clock::NS_PER_SECOND),
                         static_cast<long>(sleep_ns % clock::NS_PER_SECOND)};
    lock.unlock();
    io::count(io::others);
    const int ready = ppoll(nfds != 0 ? &out : nullptr, nfds, &pause, nullptr);
    lock.lock();
    return ready;
}

// The rest of a run whose first bytes were read is on its way: a line
// delivers in pieces (a UART's FIFO, a relay's reads) of up to piece_bytes_
// every piece_gap_ns_, so the rest is there that many pieces after the last
// one came. One sleep until then, and a piece more (one may come late or
// bring less), takes it whole, where a poll would wake for each piece. False when
// the wait is to go on as it would without: no pace yet or a fast line (its
// pieces larger than a UART's FIFO holds), a rest due too soon to sleep
// for, or nothing came.
bool FdPort::sleep_for_rest(const Gather& gather, std::uint64_t end_ns, std::unique_lock<std::mutex>& lock) {
    if (piece_gap_ns_ == 0 || piece_bytes_ == 0 || piece_bytes_ > MOST_PIECE_BYTES) return false;
    const std::uint64_t pieces = (gather.bytes + piece_bytes_ - 1) / piece_bytes_;
    const std::uint64_t due_ns = last_piece_ns_ + (pieces + 1) * piece_gap_ns_;
    const std::uint64_t now = clock::monotonic_ns();
    if (due_ns < now + GATHER_MIN_SLEEP_NS || now >= end_ns) return false;
    const int ready = sleep_unless_room(std::min({due_ns - now, gather.ns, end_ns - now}), lock);
    if (closed_ || ready < 0) return true;  // a signal ends the wait: the caller looks
    if (ready > 0) {
        (void)flush(true);
        return true;
    }
    fill();
    return held() != 0 || fault_code() != DL_OK;
}

void FdPort::gather_input(const Gather& gather, std::uint64_t end_ns, std::unique_lock<std::mutex>& lock) {
    // A poll would wake for every piece the line delivers; sleeping does
    // not. The sleep lasts until the rest would be there at the pace input
    // came before (a first short look finds the pace if none is known), at
    // most half the window at a time: a stream that paused in the first half
    // (less came than half its pace promised) ends the gathering there, for
    // what came may be all until an answer goes out.
    const std::uint64_t first_ns = clock::monotonic_ns();
    const std::uint64_t window_end = std::min(end_ns, first_ns + gather.ns);
    const std::uint64_t look_limit_ns = std::max<std::uint64_t>(gather.ns / 2, GATHER_FIRST_LOOK_NS);
    const std::size_t at_first = held();
    std::uint64_t per_byte_ns = rx_ns_per_byte_;
    for (int look = 0; look < 4; ++look) {
        const std::uint64_t now = clock::monotonic_ns();
        if (now >= window_end) break;
        std::uint64_t sleep_ns = window_end - now;
        if (per_byte_ns != 0) {
            sleep_ns = std::min<std::uint64_t>(sleep_ns, (gather.bytes - held()) * per_byte_ns);
            if (sleep_ns < GATHER_MIN_SLEEP_NS) break;
        } else if (look == 0) {
            sleep_ns = std::min<std::uint64_t>(sleep_ns, GATHER_FIRST_LOOK_NS);
        }
        sleep_ns = std::min(sleep_ns, look_limit_ns);
        const std::size_t before_look = held();
        const int ready = sleep_unless_room(sleep_ns, lock);
        if (closed_) return;
        if (ready > 0) {
            (void)flush(true);
            return;
        }
        fill();
        if (fault_code() != DL_OK || held() >= gather.bytes) break;
        // Lines deliver in pieces (a UART's FIFO): only a longer look can tell a pause.
        const bool long_look = sleep_ns >= 2 * GATHER_FIRST_LOOK_NS;
        if (per_byte_ns != 0 && long_look && (held() - before_look) * 2 * per_byte_ns < sleep_ns) break;
        const std::size_t came = held() - at_first;
        const std::uint64_t spent = clock::monotonic_ns() - first_ns;
        if (came != 0 && spent != 0) per_byte_ns = std::max<std::uint64_t>(1, spent / came);
    }
    // The pace for the next window, from this one if enough came to tell;
    // a pace that promised more than came is forgotten.
    const std::size_t came = held() - at_first;
    const std::uint64_t spent = clock::monotonic_ns() - first_ns;
    if (came >= GATHER_PACE_BYTES && spent != 0) {
        rx_ns_per_byte_ = std::max<std::uint64_t>(1, spent / came);
    } else if (held() < gather.bytes) {
        rx_ns_per_byte_ = 0;
    }
}

std::int32_t FdPort::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        closed_ = true;
    }
    // The drain thread looks at the descriptors: it ends before they are put back.
    stop_drainer();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t end_ns = clock::monotonic_ns() + DRAIN_LIMIT_NS;
    std::int32_t rc = DL_OK;
    while (queued() != 0 && write_fault_ == Fault::NONE) {
        rc = flush();
        const std::uint64_t now = clock::monotonic_ns();
        if (queued() == 0 || rc != DL_OK || now >= end_ns) break;
        pollfd out{write_fd_, POLLOUT, 0};
        io::count(io::others);
        (void)poll(&out, 1, poll_ms(end_ns - now));
    }
    if (write_tty_ && !tty_unsent_silent_) {
        // Let the device send what it holds before its settings change.
        int pending = 0;
        while (ioctl(write_fd_, TIOCOUTQ, &pending) == 0 && pending > 0 &&
               clock::monotonic_ns() < end_ns) {
            usleep(2000);
        }
    }
    restore(restores_);
    if (owned_) {
        ::close(read_fd_);
        if (write_fd_ != read_fd_) ::close(write_fd_);
    }
    return rc;
}

void FdPort::restore(const std::vector<FdRestore>& restores) {
    // Backwards: two descriptors of one terminal saved its settings in turn.
    for (auto it = restores.rbegin(); it != restores.rend(); ++it) {
        const FdRestore& r = *it;
        if (r.termios_changed) tcsetattr(r.fd, TCSANOW, &r.saved);
        if (r.flags_changed) fcntl(r.fd, F_SETFL, r.flags);
    }
}

std::int32_t make_fd_port(int read_fd, int write_fd, std::shared_ptr<Port>& port) {
    if (read_fd < 0 || write_fd < 0) return DL_EINVAL;
    if (fcntl(read_fd, F_GETFL) < 0 || fcntl(write_fd, F_GETFL) < 0) return DL_EINVAL;
    std::vector<FdRestore> restores;
    const int fds[2] = {read_fd, write_fd};
    for (int i = 0; i < (read_fd == write_fd ? 1 : 2); ++i) {
        FdRestore r;
        r.fd = fds[i];
        if (!is_socket(r.fd)) {
            // Sockets are read and written with MSG_DONTWAIT; the others
            // need O_NONBLOCK, which is taken back at close.
            const int flags = fcntl(r.fd, F_GETFL);
            if ((flags & O_NONBLOCK) == 0) {
                if (fcntl(r.fd, F_SETFL, flags | O_NONBLOCK) < 0) {
                    FdPort::restore(restores);
                    return DL_EDEVICE;
                }
                r.flags_changed = true;
                r.flags = flags;
            }
        }
        if (isatty(r.fd) != 0 && tcgetattr(r.fd, &r.saved) == 0) {
            // A terminal carries the transfer as raw eight-bit bytes.
            termios raw = r.saved;
            cfmakeraw(&raw);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(r.fd, TCSANOW, &raw) == 0) r.termios_changed = true;
        }
        restores.push_back(r);
    }
    port = std::make_shared<FdPort>(read_fd, write_fd, false, std::move(restores));
    return DL_OK;
}

}  // namespace zedive

extern "C" ZEDIVE32_API int32_t dl_open_fd(int32_t port, int read_fd, int write_fd) {
    using namespace zedive;
    if (port < 0) return DL_EINVAL;
    if (is_open(port)) return DL_EINUSE;
    std::shared_ptr<Port> p;
    if (const std::int32_t rc = make_fd_port(read_fd, write_fd, p); rc != DL_OK) return rc;
    const std::int32_t rc = insert(port, p);
    if (rc != DL_OK) (void)p->close();  // lost a race for the number: undo
    return rc;
}
