// A port on file descriptors: a serial device, a pty, a pipe pair, a socket
// or stdin/stdout.
//
// Most calls are answered from memory: a receive buffer that one large
// non-blocking read refills when it runs dry (dl_peek shows it in place; a
// pty mostly hands over 4 KiB a read, whatever the buffer's size),
// and a transmit queue of DL_TX_QUEUE_SIZE bytes. A write goes to the
// descriptor during the call; what the descriptor has no room for stays
// queued and drains by itself, as a serial driver's queue does.
//
// A caller that streams many small writes (the transfer library's blocking
// loop) may ask for gathering: then a short write (fewer than SMALL_WRITE
// bytes: an ACK, a header, a cancel) onto an empty queue still goes out at
// once, unless it is the rest of a frame whose first part filled the window
// before, and everything else gathers until FLUSH_MARK bytes are queued, or
// until LOOKS_BEFORE_FLUSH reads and status queries since the last write, a
// wait or close write it out, so a streaming sender that looks for an answer
// between frames does not break its stream into small writes.
//
// Either way, a queue that no call has moved for GATHER_LIMIT_NS is written
// out by a thread of the port's own, woken by a timer armed when bytes stay
// queued and disarmed by a wait (so it sleeps while a caller that waits
// keeps the queue moving, and wakes at most once per GATHER_LIMIT_NS for one
// that streams without waiting), and that thread then waits for room on the
// descriptor until the queue is empty or a call moves it again. A caller
// whose own waits move the queue (dl_drain_in_waits) gets no such thread.
//
// A queue the descriptor refused waits for the descriptor to report room.
// A terminal reports it late (a pty only once its reader has nearly caught
// up), so a terminal that took nothing is tried again by time, about once
// per KiB of line time at its speed, and not at every call; one that took
// part is tried again at the next call.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "datalink/clock.h"
#include "datalink/port.h"
#include "datalink/rx_buffer.h"

namespace zedive {

// What opening changed on a descriptor, put back at close.
struct FdRestore {
    int fd = -1;
    bool flags_changed = false;
    int flags = 0;
    bool termios_changed = false;
    termios saved{};
};

class FdPort final : public Port {
public:
    static constexpr std::size_t SMALL_WRITE = 50;
    // Gather until another full batch of the byte layer would not fit.
    static constexpr std::size_t FLUSH_MARK = DL_TX_QUEUE_SIZE - SMALL_WRITE;
    static constexpr std::size_t RX_BUFFER = 65536;
    static constexpr std::size_t MOST_GATHER_BYTES = 65535;
    static constexpr std::uint64_t DRAIN_LIMIT_NS = 2000000000;  // close waits at most 2 s
    // Reads and status queries since the last write after which the queue
    // goes out. A streaming sender looks for an answer between frames in
    // three or four calls; one that keeps looking is waiting for the answer.
    static constexpr int LOOKS_BEFORE_FLUSH = 8;
    // After a read that found nothing, status queries and zero-length reads
    // look at the descriptor again only after this long (or after a wait),
    // so that a caller polling in a tight loop makes few system calls.
    static constexpr std::uint64_t INPUT_RECHECK_NS = 50000;
    static constexpr std::uint64_t UNSENT_RECHECK_NS = 2000000;
    static constexpr std::size_t UNSENT_RECHECK_BYTES = 256;
    static constexpr int OUTPUT_LOOK_MS = 5;
    static constexpr std::uint64_t GATHER_FIRST_LOOK_NS = 1000000;
    // A gathering wait that would sleep less than this for the rest ends at once.
    static constexpr std::uint64_t GATHER_MIN_SLEEP_NS = 100000;
    // Bytes a gathering must see come to give the pace of the next one.
    static constexpr std::size_t GATHER_PACE_BYTES = 32;
    // Two reads that found bytes at most this far apart give the pace of
    // the line's pieces: the later one's bytes came in the time between.
    // Pieces larger than MOST_PIECE_BYTES mark a fast line, slept for never.
    static constexpr std::uint64_t PIECE_GAP_NS = 3000000;
    static constexpr std::uint64_t MOST_PIECE_BYTES = 256;
    // Bytes by which a terminal's queue is tried again, in line time.
    static constexpr std::uint64_t RETRY_BYTES = 1024;
    // Beyond twice its line time, bytes a terminal took without counting any
    // unsent show that it does not count them.
    static constexpr std::uint64_t UNPACED_SLACK_BYTES = 65536;
    // How long queued bytes wait for a call on the port to move them.
    static constexpr std::uint64_t GATHER_LIMIT_NS = 20000000;
    // A wait this short that ended this recently leaves the drain timer
    // armed for the next: a caller that streams faster than the descriptor
    // drains waits for room thousands of times a second, briefly each time.
    static constexpr std::uint64_t SHORT_WAIT_NS = 1000000;

    // `owned` descriptors are closed at close; the others stay the caller's.
    FdPort(int read_fd, int write_fd, bool owned, std::vector<FdRestore> restores);
    ~FdPort() override;

    std::int32_t status(LinkStatus& status) override;
    std::int32_t read(std::int32_t count, std::uint8_t* buffer) override;
    std::int32_t peek(const std::uint8_t*& bytes, std::uint32_t& count) override;
    std::int32_t consume(std::uint32_t count) override;
    std::int32_t write(std::int32_t count, const std::uint8_t* buffer) override;
    std::int32_t purge(std::int32_t which) override;
    std::int32_t wait(std::int32_t ticks, const Gather& gather) override;
    std::int32_t close() override;
    std::int32_t gather_writes(bool on) override;
    // On: no drain thread is started while the caller's waits move the queue.
    std::int32_t drain_in_waits(bool on) override;
    // The window is the free end of the transmit queue itself.
    std::int32_t reserve(std::int32_t want, std::uint8_t*& bytes, std::int32_t& room) override;
    std::int32_t commit(std::int32_t count) override;

    // Undoes what opening changed (also used when an open fails half-way).
    static void restore(const std::vector<FdRestore>& restores);

private:
    enum class Fault { NONE, HUNGUP, DEVICE };

    [[nodiscard]] std::size_t held() const { return rx_.held(); }
    [[nodiscard]] std::size_t queued() const { return tx_tail_ - tx_head_; }
    [[nodiscard]] std::int32_t fault_code() const;
    // One non-blocking read into the free end of the receive buffer.
    void fill();
    // Input came: the first after the queue went out ends an exchange.
    void note_answer();
    // The monotonic clock read at most once per call: it costs as much as
    // the rest of a status query, and a call takes no time to speak of.
    class CallClock {
    public:
        [[nodiscard]] std::uint64_t now_ns() {
            if (now_ == 0) now_ = clock::monotonic_ns();
            return now_;
        }

    private:
        std::uint64_t now_ = 0;
    };
    // fill() when the buffer is dry and the descriptor is worth a look.
    void refill_if_dry(CallClock& clock);
    // A read or status query: counts towards LOOKS_BEFORE_FLUSH.
    void look_for_input();
    // One write of the whole transmit queue. A queue a terminal refused is
    // tried again only once its retry time has come, unless `room_seen`
    // (the descriptor reported room, or the caller must try now).
    [[nodiscard]] std::int32_t flush(bool room_seen = false);
    // Moves the queue to the start when `length` more would not fit after it.
    void make_room_at_tail(std::size_t length);
    // Queues `length` bytes already stored at tx_tail_ and sends or gathers them.
    [[nodiscard]] std::int32_t queued_at_tail(std::size_t length);
    [[nodiscard]] long raw_write(const std::uint8_t* bytes, std::size_t length);
    void discard_kernel_input();
    // After the first input of a gathering wait: sleeps while more arrives.
    [[nodiscard]] int sleep_unless_room(std::uint64_t sleep_ns, std::unique_lock<std::mutex>& lock);
    void gather_input(const Gather& gather, std::uint64_t end_ns, std::unique_lock<std::mutex>& lock);
    [[nodiscard]] bool sleep_for_rest(const Gather& gather, std::uint64_t end_ns, std::unique_lock<std::mutex>& lock);
    // Refreshes kernel_unsent_ when it may have changed and is due.
    void look_at_kernel_output(CallClock& clock);
    // After a call that left bytes queued: makes sure the drain thread runs
    // and its timer goes off GATHER_LIMIT_NS after the queue last moved.
    void arm_drainer();
    void set_drain_timer(std::uint64_t due_ns);
    // The drain thread.
    void drain_in_background();
    void stop_drainer();
    // When the drain thread writes out a queue that no call moves.
    [[nodiscard]] std::uint64_t drain_due_ns() const;

    std::mutex mutex_;
    int read_fd_;
    int write_fd_;
    bool owned_;
    bool read_socket_ = false;
    bool write_socket_ = false;
    bool write_fifo_ = false;
    bool read_tty_ = false;
    bool write_tty_ = false;
    bool one_device_ = false;  // both descriptors lead to the same file or device
    std::vector<FdRestore> restores_;
    bool closed_ = false;

    RxBuffer rx_;
    std::uint32_t kernel_waiting_ = 0;  // what the kernel held at the last look
    ReportedInput reported_input_;
    std::uint64_t next_input_check_ns_ = 0;
    // Written bytes the kernel still held at the last look, for the unsent
    // count of a status; looked up again after UNSENT_RECHECK_NS, or sooner
    // once UNSENT_RECHECK_BYTES more have been written.
    std::uint32_t kernel_unsent_ = 0;
    std::uint64_t next_unsent_check_ns_ = 0;
    std::size_t written_since_unsent_check_ = 0;
    // A pty never counts a byte unsent: it is known at open and not asked.
    // Another terminal that has taken far more than its speed could carry
    // and never counted a byte unsent does not count them either: it is not
    // asked again. One that counted one is asked for the port's life.
    std::uint64_t tty_written_ = 0;
    std::uint64_t tty_first_write_ns_ = 0;
    bool tty_counts_unsent_ = false;
    bool tty_unsent_silent_ = false;

    std::uint8_t tx_[DL_TX_QUEUE_SIZE];
    std::size_t tx_head_ = 0;
    std::size_t tx_tail_ = 0;
    bool blocked_ = false;      // the last write found the descriptor full
    // Something other than short writes onto an empty queue was written
    // since the last purge of the transmit side: only then does a purge
    // flush the terminal's output too.
    bool bulk_since_purge_ = false;
    // The open window: its bytes start at tx_tail_, which stays where it is
    // until the commit (an emptied queue keeps its place instead of going
    // back to the start).
    std::size_t window_ = 0;
    std::size_t window_want_ = 0;
    bool window_open_ = false;
    // The last commit filled a window smaller than the writer wanted: what
    // it commits next is the rest of the same frame, not a lone short write.
    bool continued_ = false;
    // A terminal's line time of RETRY_BYTES at its speed (0: not a terminal,
    // or no speed), and when a queue it refused is tried again.
    std::uint64_t retry_interval_ns_ = 0;
    std::uint64_t retry_at_ns_ = 0;
    int looks_since_write_ = LOOKS_BEFORE_FLUSH;
    bool gather_ = false;
    // When the queue last became non-empty or last moved bytes to the descriptor.
    std::uint64_t tx_progress_ns_ = 0;

    std::thread drainer_;
    bool caller_drains_ = false;  // dl_drain_in_waits: the caller moves the queue
    int drain_timer_fd_ = -1;  // a timerfd: goes off when a held queue is due
    int drain_wake_fd_ = -1;   // an eventfd: ends the thread
    std::uint64_t drain_timer_ns_ = 0;  // when the timer goes off (0: disarmed)
    bool drainer_stop_ = false;
    // A wait in progress moves the queue itself; when the last one ended.
    bool waiting_ = false;
    std::uint64_t wait_end_ns_ = 0;
    // When the queue last went out whole (0: input came since), and the
    // time from then to the first input after it, the last time one came.
    std::uint64_t exchange_sent_ns_ = 0;
    std::uint32_t round_trip_us_ = 0;
    std::uint64_t last_wait_ns_ = 0;  // how long the last wait took
    // Nanoseconds per byte at which input arrived during the last gathering.
    std::uint64_t rx_ns_per_byte_ = 0;
    // When a read last found bytes; of two pieces so close together that
    // the line delivered the later one meanwhile, the time between the last
    // two, and the most bytes a piece brought (0: none yet).
    std::uint64_t last_piece_ns_ = 0;
    std::uint64_t piece_gap_ns_ = 0;
    std::uint64_t piece_bytes_ = 0;
    std::uint64_t piece_run_ = 0;  // bytes of the last piece so far

    Fault read_fault_ = Fault::NONE;
    Fault write_fault_ = Fault::NONE;
};

// Makes a descriptor port: checks the descriptors, makes them non-blocking
// and terminals raw, and records what to put back.
[[nodiscard]] std::int32_t make_fd_port(int read_fd, int write_fd, std::shared_ptr<Port>& port);

}  // namespace zedive
