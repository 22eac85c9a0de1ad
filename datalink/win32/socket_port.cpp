// TCP connections on Windows: a connected stream socket the caller made,
// read and written without blocking (Winsock).
//
// Received bytes come in through one receive buffer that a single recv
// refills when it runs dry; written bytes go to the socket during the call
// as far as it takes them, and the rest waits in the port's transmit queue
// for the next call on the port or a wait, which sends it as room opens.
#include <winsock2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "datalink/clock.h"
#include "datalink/port_table.h"
#include "datalink/win32/buffered_port.h"

namespace zedive {
namespace {

constexpr std::size_t RX_BUFFER = 65536;
constexpr std::uint64_t DRAIN_LIMIT_NS = 2000000000;  // close waits at most 2 s

// How a stream socket says that the peer has gone.
[[nodiscard]] bool hung_up(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN ||
           error == WSAESHUTDOWN || error == WSAENETRESET;
}

class SocketPort final : public BufferedPort {
public:
    explicit SocketPort(SOCKET socket) : BufferedPort(RX_BUFFER), socket_(socket) {}

    std::int32_t status(LinkStatus& status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        (void)flush();
        if (held() == 0) fill();
        const auto waiting = static_cast<std::uint32_t>(held() + socket_waiting_);
        fill_status(status, waiting, static_cast<std::uint32_t>(queued()));
        if (fault_ == Fault::DEVICE) return DL_EDEVICE;
        if (waiting == 0) return fault_code();
        return DL_OK;
    }

    std::int32_t write(std::int32_t count, const std::uint8_t* buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        if (fault_ != Fault::NONE) return fault_code();
        const auto length = static_cast<std::size_t>(count);
        if (length > DL_TX_QUEUE_SIZE - queued()) {
            if (const std::int32_t rc = flush(); rc != DL_OK) return rc;
            if (length > DL_TX_QUEUE_SIZE - queued()) return DL_EQUEUEFULL;
        }
        if (tx_tail_ + length > DL_TX_QUEUE_SIZE) {
            std::memmove(tx_, tx_ + tx_head_, queued());
            tx_tail_ -= tx_head_;
            tx_head_ = 0;
        }
        std::memcpy(tx_ + tx_tail_, buffer, length);
        tx_tail_ += length;
        return flush();
    }

    std::int32_t purge(std::int32_t which) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        if (which == 0 || which == 2) {
            // A socket cannot be flushed: read away what is there now.
            for (int rounds = 0; rounds < 16 && fault_ == Fault::NONE; ++rounds) {
                rx_.clear();
                fill();
                if (held() < rx_.capacity()) break;
            }
            rx_.clear();
            socket_waiting_ = 0;
        }
        if (which == 1 || which == 2) tx_head_ = tx_tail_ = 0;
        return DL_OK;
    }

    std::int32_t wait(std::int32_t ticks, const Gather& gather) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        const std::size_t queued_at_start = queued();
        (void)flush();
        if (queued() < queued_at_start) return DL_OK;  // room opened
        const bool full = queued() == DL_TX_QUEUE_SIZE;
        // What the socket got since goes into the buffer first: it is new input.
        if (full && held() != 0) fill();
        if ((held() != 0 && reported_input_.ends_wait(rx_.version(), full)) || socket_waiting_ != 0 ||
            fault_ != Fault::NONE || ticks == 0) {
            return DL_OK;
        }
        const bool manual = clock::is_manual();
        const std::uint64_t start_tick = clock::now_ticks();
        const std::uint64_t end_ns = clock::monotonic_ns() + clock::wait_limit_ns(ticks, gather.limit_ns);
        const bool gathering = !manual && gather.bytes > 1 && gather.ns > 0;
        std::uint64_t gather_end_ns = 0;
        for (;;) {
            const std::uint64_t now = clock::monotonic_ns();
            if (now >= end_ns) return DL_OK;
            std::uint64_t sleep_ns = end_ns - now;
            // The manual clock moves without telling us: look again each ms.
            if (manual) sleep_ns = std::min<std::uint64_t>(sleep_ns, 1000000);
            if (gather_end_ns != 0) {
                sleep_ns = std::min(sleep_ns, gather_end_ns > now ? gather_end_ns - now : 0);
            }
            fd_set readable;
            fd_set writable;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            FD_SET(socket_, &readable);
            if (queued() != 0) FD_SET(socket_, &writable);
            timeval timeout{};
            timeout.tv_sec = static_cast<long>(sleep_ns / 1000000000u);
            timeout.tv_usec = static_cast<long>(sleep_ns % 1000000000u / 1000u);
            lock.unlock();
            const int ready = select(0, &readable, &writable, nullptr, &timeout);
            lock.lock();
            if (closed_) return DL_ENOPORT;
            if (ready == SOCKET_ERROR) return DL_OK;
            if (queued() != 0 && FD_ISSET(socket_, &writable)) {
                (void)flush();
                return DL_OK;
            }
            if (ready > 0 && FD_ISSET(socket_, &readable)) {
                const std::uint64_t version = rx_.version();
                fill();
                if (fault_ != Fault::NONE) return DL_OK;
                if (rx_.version() != version) {
                    if (!gathering || held() >= gather.bytes) return DL_OK;
                    if (gather_end_ns == 0) gather_end_ns = clock::monotonic_ns() + gather.ns;
                }
            }
            if (gather_end_ns != 0 && clock::monotonic_ns() >= gather_end_ns) return DL_OK;
            if (manual && clock::now_ticks() - start_tick >= static_cast<std::uint64_t>(ticks)) return DL_OK;
        }
    }

    std::int32_t close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        closed_ = true;
        const std::uint64_t end_ns = clock::monotonic_ns() + DRAIN_LIMIT_NS;
        std::int32_t rc = DL_OK;
        while (queued() != 0 && fault_ == Fault::NONE) {
            rc = flush();
            if (queued() == 0 || rc != DL_OK || clock::monotonic_ns() >= end_ns) break;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(socket_, &writable);
            timeval timeout{0, 2000};
            (void)select(0, nullptr, &writable, nullptr, &timeout);
        }
        // The socket stays the caller's, blocking again as sockets are made.
        u_long blocking = 0;
        ioctlsocket(socket_, FIONBIO, &blocking);
        return rc;
    }

private:
    [[nodiscard]] std::size_t queued() const { return tx_tail_ - tx_head_; }

    void set_fault(Fault fault) {
        if (fault_ != Fault::NONE) return;
        fault_ = fault;
        tx_head_ = tx_tail_ = 0;  // nothing will ever take these bytes
    }

    void move_output() override { (void)flush(); }

    // One recv into the free end of the receive buffer.
    void fill() override {
        if (fault_ != Fault::NONE) return;
        std::uint8_t* const end = rx_.free_end();
        const std::size_t space = rx_.space();
        if (space == 0) return;
        const int n =
            recv(socket_, reinterpret_cast<char*>(end), static_cast<int>(space), 0);
        socket_waiting_ = 0;
        if (n > 0) {
            rx_.filled(static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) == space) {
                u_long more = 0;
                if (ioctlsocket(socket_, FIONREAD, &more) == 0) {
                    socket_waiting_ = static_cast<std::uint32_t>(more);
                }
            }
            return;
        }
        if (n == 0) {
            set_fault(Fault::HUNGUP);  // the peer shut its side down
            return;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINTR) {
            set_fault(hung_up(error) ? Fault::HUNGUP : Fault::DEVICE);
        }
    }

    // Sends what the socket takes of the queue.
    [[nodiscard]] std::int32_t flush() {
        if (fault_ != Fault::NONE) return fault_code();
        while (queued() != 0) {
            const int n =
                send(socket_, reinterpret_cast<const char*>(tx_ + tx_head_), static_cast<int>(queued()), 0);
            if (n > 0) {
                tx_head_ += static_cast<std::size_t>(n);
                continue;
            }
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK || error == WSAEINTR) break;
            set_fault(hung_up(error) ? Fault::HUNGUP : Fault::DEVICE);
            return fault_code();
        }
        if (queued() == 0) tx_head_ = tx_tail_ = 0;
        return DL_OK;
    }

    SOCKET socket_;
    std::uint32_t socket_waiting_ = 0;  // what the socket held beyond the buffer at the last look

    std::uint8_t tx_[DL_TX_QUEUE_SIZE];
    std::size_t tx_head_ = 0;
    std::size_t tx_tail_ = 0;
};

}  // namespace
}  // namespace zedive

extern "C" ZEDIVE32_API int32_t DL_CALL dl_open_socket(int32_t port, uintptr_t socket) {
    using namespace zedive;
    if (port < 0) return DL_EINVAL;
    if (is_open(port)) return DL_EINUSE;
    const auto s = static_cast<SOCKET>(socket);
    int type = 0;
    int length = sizeof type;
    if (s == INVALID_SOCKET ||
        getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0 ||
        type != SOCK_STREAM) {
        return DL_EINVAL;
    }
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return DL_EDEVICE;
    auto p = std::make_shared<SocketPort>(s);
    const std::int32_t rc = insert(port, p);
    if (rc != DL_OK) (void)p->close();
    return rc;
}
