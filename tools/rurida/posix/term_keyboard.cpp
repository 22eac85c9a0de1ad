#include "term_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>

#include "cancel.h"
#include "terminal.h"
#include "zedive32.h"

namespace rurida::tool {

namespace {

constexpr unsigned char kCtrlC = 0x03;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kCtrlU = 0x15;
constexpr unsigned char kEscape = 0x1b;
constexpr int kLookMs = 20;

}  // namespace

Keyboard::Keyboard(int fd, std::int32_t port, unsigned char prefix)
    : fd_(fd), port_(port), prefix_(prefix), thread_([this] { run(); }) {}

Keyboard::~Keyboard() {
    stop_.store(true);
    thread_.join();
}

void Keyboard::run() {
    unsigned char buffer[512];
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kLookMs);
        if (ready <= 0 || mode_.load() == PAUSED) {
            if (ready > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (mode_.load() == PAUSED) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The keyboard is gone (the terminal hung up): leave as on a signal.
                ::raise(SIGHUP);
                return;
            }
            continue;
        }
        take(buffer, static_cast<std::size_t>(n));
    }
}

void Keyboard::take(const unsigned char* bytes, std::size_t n) {
    std::size_t plain = 0;  // start of the bytes not yet sent
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (mode_.load() == TRANSFER) {
            if (c == kCtrlC || (prefix_seen_ && (c == 'c' || c == 'C'))) abort_transfer();
            prefix_seen_ = !prefix_seen_ && c == prefix_;
            plain = i + 1;
            continue;
        }
        if (!prefix_seen_) {
            if (c == prefix_) {
                send(bytes + plain, i - plain);
                prefix_seen_ = true;
                plain = i + 1;
            }
            continue;
        }
        prefix_seen_ = false;
        if (c == prefix_) {
            plain = i;  // the prefix twice sends it once
            continue;
        }
        // A key command: the session takes it, and the prompt what follows.
        command_.store(c);
        mode_.store(PAUSED);
        leftover_.assign(reinterpret_cast<const char*>(bytes) + i + 1, n - i - 1);
        return;
    }
    if (mode_.load() != TRANSFER) send(bytes + plain, n - plain);
}

void Keyboard::send(const unsigned char* bytes, std::size_t n) {
    while (n > 0 && !line_failed_.load()) {
        // A paste larger than the queue goes in pieces, as room opens.
        const std::size_t piece = n < 1024 ? n : 1024;
        const std::int32_t rc = dl_write(port_, static_cast<std::int32_t>(piece), bytes);
        if (rc == DL_OK) {
            bytes += piece;
            n -= piece;
        } else if (rc == DL_EQUEUEFULL) {
            (void)dl_wait(port_, 1);
        } else {
            line_failed_.store(true);
        }
    }
}

void Keyboard::abort_transfer() {
    cancelled_.store(true);
    const DlServices* services = dl_services(port_);
    PortRecord* record = services != nullptr && services->find_port != nullptr ? services->find_port(port_) : nullptr;
    if (record != nullptr && record->state != nullptr) {
        __atomic_fetch_or(&record->state->flags, DL_PORT_ABORT, __ATOMIC_SEQ_CST);
    }
}

int Keyboard::take_command() { return command_.exchange(0); }

void Keyboard::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_.store(PAUSED);
}

void Keyboard::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_seen_ = false;
    leftover_.clear();
    mode_.store(FORWARD);
}

void Keyboard::watch_transfer() {
    std::lock_guard<std::mutex> lock(mutex_);
    prefix_seen_ = false;
    cancelled_.store(false);
    mode_.store(TRANSFER);
}

int Keyboard::next_byte(int timeout_ms) {
    if (!leftover_.empty()) {
        const unsigned char c = static_cast<unsigned char>(leftover_[0]);
        leftover_.erase(0, 1);
        return c;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    unsigned char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 0) return -2;
    return n == 1 ? c : -1;
}

std::optional<std::string> Keyboard::prompt(const std::string& question) {
    show_on_screen(question);
    std::string line;
    for (;;) {
        if (cancel_requested()) return std::nullopt;
        const int b = next_byte(100);
        if (b == -2) return std::nullopt;
        if (b < 0) continue;
        const unsigned char c = static_cast<unsigned char>(b);
        if (c == '\r' || c == '\n') {
            show_on_screen("\r\n");
            return line;
        }
        if (c == kCtrlC || c == kEscape || (c == kCtrlD && line.empty())) {
            show_on_screen(" (cancelled)\r\n");
            return std::nullopt;
        }
        if (c == 0x7f || c == 0x08) {
            if (line.empty()) continue;
            // A whole UTF-8 character goes: its continuation bytes and its lead.
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) line.pop_back();
            if (!line.empty()) line.pop_back();
            show_on_screen("\b \b");
            continue;
        }
        if (c == kCtrlU) {
            std::string erase;
            for (std::size_t i = 0; i < line.size(); ++i) {
                if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) erase += "\b \b";
            }
            show_on_screen(erase);
            line.clear();
            continue;
        }
        if (c < 0x20) continue;
        line += static_cast<char>(c);
        show_on_screen(std::string(1, static_cast<char>(c)));
    }
}

}  // namespace rurida::tool
