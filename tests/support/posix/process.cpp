#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rurida::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& add : extra) {
        const std::string key = add.substr(0, add.find('=') + 1);
        bool replaced = false;
        for (std::string& have : env) {
            if (have.compare(0, key.size(), key) == 0) {
                have = add;
                replaced = true;
            }
        }
        if (!replaced) env.push_back(add);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Writes all of buf, to a socket without SIGPIPE. False when the far end is
// gone, or when `wake` becomes readable (the relay is told to stop) while the
// far end takes nothing.
bool write_all(int fd, const char* buf, std::size_t n, int wake = -1) {
    while (n > 0) {
        ssize_t w = ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
                (void)::poll(p, wake >= 0 ? 2 : 1, 50);
                if (p[1].revents != 0 && wake >= 0) return false;
                continue;
            }
            return false;
        }
        buf += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::string describe(const Exit& e) {
    std::ostringstream out;
    if (e.exited) {
        out << "exit " << e.code;
    } else if (e.signal != 0) {
        out << "signal " << e.signal;
    } else {
        out << "still running";
    }
    if (e.timed_out) out << " (timed out)";
    return out.str();
}

// --- Process -----------------------------------------------------------------

Process::Process(const Command& command, int io_fd, bool controlling_tty) {
    start(command, io_fd, io_fd, controlling_tty);
}

Process::Process(const Command& command, int in_fd, int out_fd, bool controlling_tty) {
    start(command, in_fd, out_fd, controlling_tty);
}

void Process::start(const Command& command, int in_fd, int out_fd, bool controlling_tty) {
    if (command.argv.empty()) throw std::invalid_argument("empty argv");
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = merged_environment(command.env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    int err_fd = -1;
    if (command.stderr_path.empty()) {
        char name[] = "/tmp/rurida-stderr-XXXXXX";
        err_fd = ::mkostemp(name, O_CLOEXEC);
        if (err_fd < 0) fail("mkostemp");
        stderr_path_ = name;
        own_stderr_ = true;
    } else {
        err_fd = ::open(command.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0) fail("open " + command.stderr_path);
        stderr_path_ = command.stderr_path;
    }
    const char* cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(err_fd);
        fail("fork");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (controlling_tty) {
            if (::setsid() < 0 || ::ioctl(in_fd, TIOCSCTTY, 0) < 0) _exit(126);
        } else {
            ::setpgid(0, 0);
        }
        // Move the three descriptors above 2 first so the dup2 calls cannot clobber each other.
        const int in = ::fcntl(in_fd, F_DUPFD, 10);
        const int out = ::fcntl(out_fd, F_DUPFD, 10);
        const int err = ::fcntl(err_fd, F_DUPFD, 10);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
        ::close_range(3, ~0U, 0);
        if (cwd != nullptr && ::chdir(cwd) != 0) _exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(err_fd);
    // Also from the parent: the child may not have run setpgid yet when we kill its group.
    if (!controlling_tty) ::setpgid(pid_, pid_);
}

Process::~Process() {
    if (pid_ > 0 && !done_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)reap(true);
    }
    if (own_stderr_) ::unlink(stderr_path_.c_str());
}

bool Process::reap(bool block) {
    if (done_) return true;
    int status = 0;
    rusage usage{};
    pid_t r;
    do {
        r = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    done_ = true;
    exit_.waits = usage.ru_nvcsw;
    if (WIFEXITED(status)) {
        exit_.exited = true;
        exit_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_.signal = WTERMSIG(status);
    }
    return true;
}

bool Process::running() { return !reap(false); }

Exit Process::wait_until(std::chrono::steady_clock::time_point deadline) {
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            (void)reap(true);
            exit_.timed_out = true;
            break;
        }
        ::usleep(2000);
    }
    return exit_;
}

void Process::signal(int sig) {
    if (!done_) ::kill(pid_, sig);
}

std::string Process::stderr_text() const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- run_joined --------------------------------------------------------------

namespace {

JoinedResult wait_both(Process& a, Process& b, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    JoinedResult r;
    r.first = a.wait_until(deadline);
    r.second = b.wait_until(deadline);
    r.first_stderr = a.stderr_text();
    r.second_stderr = b.stderr_text();
    return r;
}

}  // namespace

JoinedResult run_joined(const Command& first, const Command& second, std::chrono::milliseconds timeout) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
    JoinedResult r;
    {
        Process a(first, sv[0]);
        Process b(second, sv[1]);
        // The parent holds no end, so each side sees EOF when the other exits.
        ::close(sv[0]);
        ::close(sv[1]);
        r = wait_both(a, b, timeout);
    }
    return r;
}

// --- Pty -----------------------------------------------------------------------

Pty::Pty(bool raw) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("openpty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    name_ = name;
    if (raw) {
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
    }
}

Pty::~Pty() {
    close_slave();
    if (master_ >= 0) ::close(master_);
}

void Pty::close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

void Pty::set_window_size(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

// --- Relay ---------------------------------------------------------------------

Relay::Relay(int a, int b, std::size_t bytes_per_second) : a_(a), b_(b), rate_(bytes_per_second) {
    // Non-blocking, so that a side nobody reads any more cannot hold up stop().
    for (int fd : {a_, b_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::pipe2(wake_, O_CLOEXEC) != 0) fail("pipe2");
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Relay::stop() {
    if (!thread_.joinable()) return;
    const char x = 0;
    (void)!::write(wake_[1], &x, 1);
    thread_.join();
}

void Relay::run() {
    bool a_open = true;
    bool b_open = true;
    char buf[16384];
    // Paced: at most 1/50 s worth of bytes per read, then the time they take.
    const std::size_t chunk = rate_ == 0 ? sizeof buf : std::max<std::size_t>(1, std::min(sizeof buf, rate_ / 50));
    while (a_open || b_open) {
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {a_open ? a_ : -1, POLLIN, 0}, {b_open ? b_ : -1, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents != 0) return;
        for (int side = 1; side <= 2; ++side) {
            if (p[side].revents == 0) continue;
            const int from = side == 1 ? a_ : b_;
            const int to = side == 1 ? b_ : a_;
            const ssize_t n = ::read(from, buf, chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0 && rate_ != 0) ::usleep(static_cast<useconds_t>(1000000.0 * static_cast<double>(n) / static_cast<double>(rate_)));
            if (n <= 0 || !write_all(to, buf, static_cast<std::size_t>(n), wake_[0])) {
                // EOF (or EIO from a pty master whose slave closed): pass the end on.
                ::shutdown(to, SHUT_WR);
                (side == 1 ? a_open : b_open) = false;
                continue;
            }
            (side == 1 ? a_to_b_ : b_to_a_) += static_cast<std::size_t>(n);
        }
    }
}

JoinedResult run_joined_pty(const Command& on_pty, const Command& on_socket, std::chrono::milliseconds timeout) {
    Pty pty;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
    JoinedResult r;
    {
        Process a(on_pty, pty.slave(), true);
        Process b(on_socket, sv[1]);
        ::close(sv[1]);
        pty.close_slave();
        Relay relay(pty.master(), sv[0]);
        r = wait_both(a, b, timeout);
        relay.stop();
    }
    ::close(sv[0]);
    return r;
}

std::string read_until(int fd, const std::string& until, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    char buf[4096];
    for (;;) {
        if (!until.empty() && text.find(until) != std::string::npos) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace rurida::test
