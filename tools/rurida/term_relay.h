// Between a pty master and the port the session and the transfers use: a
// thread that reads the master as soon as bytes arrive and hands them on
// through a socket pair.
//
// Two things need it. The classic tools end with "write; tcdrain(); flush
// both queues", and on a pty tcdrain returns at once: bytes the master has
// not yet read can be thrown away (their last ACK, sz's "OO"). And a ZMODEM
// receiver ends on the first byte after its own ZFIN, taking the whole read
// with it: what the shell prints right after sz exits (its prompt) would be
// lost. So while a ZMODEM receive runs, the relay watches for the ZFIN the
// receiver sends, passes on the one "O" it ends on, and keeps the rest
// for the screen.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rurida::tool {

class PtyRelay {
public:
    // Null with `error` set when the socket pair or the thread cannot be had.
    [[nodiscard]] static std::unique_ptr<PtyRelay> start(int master, std::string& error);
    ~PtyRelay();
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

    // The descriptor the port is opened on.
    [[nodiscard]] int line_fd() const { return line_fd_; }
    // A ZMODEM receive begins: watch for its end.
    void watch_zmodem_receive();
    // A ZMODEM send begins. Our sender ends with "OO" and then one more
    // "O", a step later: the classic receiver takes two and flushes its
    // input as it leaves, so a late third one would reach the shell as a
    // typed "O". After the receiver's ZFIN, only two go to the pty.
    void watch_zmodem_send();
    // The transfer is over: what the relay kept back, for the screen;
    // bytes flow on as before.
    [[nodiscard]] std::string transfer_over();

private:
    PtyRelay() = default;
    void run();
    // Bytes from the master: to the port, or kept back.
    void from_master(const char* data, std::size_t n);
    void to_port(const char* data, std::size_t n);
    // Bytes from the port to the master, looking for the receiver's ZFIN.
    void from_port(const char* data, std::size_t n);

    int master_ = -1;
    int line_fd_ = -1;   // the port's end
    int relay_fd_ = -1;  // ours
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};

    enum Watch { NONE, RECEIVING, AFTER_FIN, KEEPING, SENDING, PEER_FINISHED };
    std::mutex mutex_;
    Watch watch_ = NONE;
    std::string outgoing_tail_;  // the last bytes sent, for a header cut by the reads
    std::string kept_;
    int trailer_skipped_ = 0;
    int trailer_passed_ = 0;
    std::string incoming_tail_;  // the last bytes received, for the receiver's ZFIN
    std::string to_port_;    // waiting for room on the socket
    std::string to_master_;  // waiting for room on the master
};

}  // namespace rurida::tool
