// Between a pty master and the port the session and the transfers use: a
// thread that reads the master as soon as bytes arrive and hands them on
// through a socket pair.
//
// The classic tools end with "write; tcdrain(); flush both queues", and on a
// pty tcdrain returns at once: bytes the master has not yet read are thrown
// away (their last ACK, sz's "OO"). Reading at once saves most of them.
#pragma once

#include <atomic>
#include <chrono>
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
    // While on, bytes for the command wait until it has written nothing for
    // a moment. The classic XMODEM and YMODEM receivers flush their input
    // right after each answer: a block that reached the pty before that
    // flush would be thrown away, and the receiver would wait seconds
    // before asking for it again.
    void pause_after_answers(bool on);
    // A ZMODEM receive begins. The receiver takes the "OO" that follows its
    // ZFIN and leaves the rest for the screen; when sz's flush has thrown
    // the "OO" away, the relay puts it before what the command writes next
    // (the shell's prompt), which the receiver would otherwise take for it.
    void watch_zmodem_receive();
    // The transfer is over: bytes pass unchanged again.
    void transfer_over();

private:
    PtyRelay() = default;
    void run();
    // Bytes from the master on their way to the port.
    void from_master(const char* data, std::size_t n);
    // Bytes from the port on their way to the master, watched for the
    // receiver's ZFIN.
    void from_port(const char* data, std::size_t n);

    int master_ = -1;
    int line_fd_ = -1;   // the port's end
    int relay_fd_ = -1;  // ours
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    bool pause_ = false;
    enum Watch { NONE, RECEIVING, AFTER_FIN };
    Watch watch_ = NONE;
    std::string outgoing_tail_;  // the last bytes to the master, for a ZFIN cut by the reads
    int closing_os_ = 0;         // "O"s seen after the receiver's ZFIN
    std::chrono::steady_clock::time_point quiet_from_{};  // when bytes for the command may go
    std::string to_port_;    // waiting for room on the socket
    std::string to_master_;  // waiting for room on the master, or for quiet
};

}  // namespace rurida::tool
