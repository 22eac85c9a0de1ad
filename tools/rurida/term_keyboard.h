// The user's keyboard during a terminal session, read by a thread of its
// own: typed bytes go to the line at once, a key command is handed to the
// session, and during a transfer Ctrl-C or the prefix and "c" cancel it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rurida::tool {

class Keyboard {
public:
    Keyboard(int fd, std::int32_t port, unsigned char prefix);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The key typed after the prefix, once; 0 when none is waiting. While
    // one waits (and until resume()) typed bytes stay unread for prompt().
    [[nodiscard]] int take_command();
    // The session reads the keyboard itself (prompts): the thread stops
    // taking keys until resume().
    void pause();
    void resume();
    // During a transfer on the port: Ctrl-C or the prefix and "c" request
    // its abort, other keys are dropped (they would join the protocol).
    void watch_transfer();
    [[nodiscard]] bool cancelled() const { return cancelled_.load(); }

    // A line typed by the user, echoed, with Backspace and Ctrl-U; null when
    // Ctrl-C, Escape or Ctrl-D ends it, or a signal asks us to leave.
    // Call only while paused.
    [[nodiscard]] std::optional<std::string> prompt(const std::string& question);

    // The line hung up: nothing more can be sent.
    [[nodiscard]] bool line_failed() const { return line_failed_.load(); }

private:
    enum Mode { FORWARD, PAUSED, TRANSFER };
    void run();
    void take(const unsigned char* bytes, std::size_t n);
    void send(const unsigned char* bytes, std::size_t n);
    void abort_transfer();
    [[nodiscard]] int next_byte(int timeout_ms);

    int fd_;
    std::int32_t port_;
    unsigned char prefix_;
    std::mutex mutex_;  // held while the thread reads and handles keys
    std::atomic<int> mode_{FORWARD};
    std::atomic<int> command_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> line_failed_{false};
    std::atomic<bool> stop_{false};
    bool prefix_seen_ = false;
    std::string leftover_;  // typed after a key command, for the prompt
    std::thread thread_;
};

}  // namespace rurida::tool
