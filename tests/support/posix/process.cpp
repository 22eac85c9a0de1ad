/*
 * Runs child programs on a socketpair or a pseudo-terminal and reports how each ended. Starting
 * forks and execs, waiting polls the child until it ends or a deadline passes, and reaping stores
 * the exit status once for later calls. A joined run puts two children on the ends of one
 * socketpair and gives both one deadline. The pty variant has a thread between them that copies
 * bytes; other threads steer it through atomic flags and a byte on a wake pipe. The parent must
 * close its own copies of the children's ends, or a peer's exit goes unseen.
 */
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
        // The key keeps its "=", so "TERM=dumb" replaces "TERM=xterm" but leaves "TERMINFO=/x"
        // alone.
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

// The result points into `strings`, which must outlive it and stay unchanged; the final null ends
// the list for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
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
    // Built before the fork, because another thread (a Relay's, say) may hold the heap lock at
    // that moment and the child could then hang on its first allocation.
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
        // The signal mask and ignored signals survive exec, so a child would otherwise inherit
        // whatever the test process has blocked or ignored.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (controlling_tty) {
            // A terminal can become the controlling one only for a session leader that has none
            // yet, hence setsid first. Exit code 126 marks a failed setup step, 127 below a failed
            // exec.
            if (::setsid() < 0 || ::ioctl(in_fd, TIOCSCTTY, 0) < 0) _exit(126);
        } else {
            ::setpgid(0, 0);
        }
        // Move the three descriptors above 2 first so the dup2 calls cannot clobber each other.
        const int in = ::fcntl(in_fd, F_DUPFD, 10);
        const int out = ::fcntl(out_fd, F_DUPFD, 10);
        const int err = ::fcntl(err_fd, F_DUPFD, 10);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // The duplicates made by F_DUPFD and dup2 do not carry close-on-exec: 0 to 2 stay open as
        // intended, and the high copies have to be closed explicitly.
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
        ::close_range(3, ~0U, 0);
        // A relative stderr_path was opened before this and so belongs to the test's directory,
        // while a relative argv[0] containing a slash is resolved from cwd.
        if (cwd != nullptr && ::chdir(cwd) != 0) _exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(err_fd);
    // Also from the parent: the child may not have run setpgid yet when we kill its group.
    if (!controlling_tty) ::setpgid(pid_, pid_);
}

Process::~Process() {
    // kill(-1) would signal every process it may reach, and pid_ starts at -1. After reaping, the
    // number may belong to another process.
    if (pid_ > 0 && !done_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)reap(true);
    }
    if (own_stderr_) ::unlink(stderr_path_.c_str());
}

// Returns true once the status has been collected, now or earlier; false means still running or a
// failed wait. done_ keeps a later call from waiting again for a pid that is gone.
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
    // Voluntary context switches, which is how often the child gave up the processor to wait.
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
    // The child is checked before the clock, so one that has already ended is not marked timed out
    // even when the deadline lies in the past.
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            (void)reap(true);
            // A child that ends by itself between the last check and the kill keeps its own exit
            // code and still gets this flag.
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
    // Opened afresh on each call, so it also works while the child runs and gives what was written
    // so far.
    std::ifstream in(stderr_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- run_joined --------------------------------------------------------------

namespace {

JoinedResult wait_both(Process& a, Process& b, std::chrono::milliseconds timeout) {
    // One deadline for both: if the first takes 3 s of a 5 s timeout, the second has 2 s left.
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
    // Without raw mode the terminal would echo input, translate line ends and turn bytes such as 3
    // (Ctrl-C) into signals, which ruins binary transfers.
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
    // poll in run() waits without a timeout, so this pipe is what wakes it. Non-blocking lets the
    // loop that drains it stop when it is empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Relay::stop() {
    if (!thread_.joinable()) return;
    // The flag goes before the byte: in the other order the thread could drain the pipe, see no
    // flag and sleep again, and join would not return.
    stopping_ = true;
    const char x = 0;
    (void)!::write(wake_[1], &x, 1);
    thread_.join();
}

void Relay::drop_b_to_a() {
    dropping_ = true;
    const char x = 0;
    (void)!::write(wake_[1], &x, 1);
}

namespace {

// One direction of a relay: what was read from `from` and not yet written
// to `to`. It reads again only once `to` has taken all of it.
struct Direction {
    Direction(int f, int t, std::atomic<std::size_t>& m) : from(f), to(t), moved(m) {}
    int from, to;
    std::atomic<std::size_t>& moved;
    bool open = true;
    char buf[16384] = {};
    std::size_t held = 0, done = 0;

    void end() {
        // EOF (or EIO from a pty master whose slave closed): pass the end on.
        ::shutdown(to, SHUT_WR);
        open = false;
        held = done = 0;
    }
    void read_some(std::size_t chunk, std::size_t rate, bool drop) {
        const ssize_t n = ::read(from, buf, chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) return end();
        // At 100000 bytes per second a read takes at most 2000 bytes and then sleeps 20 ms.
        if (rate != 0) ::usleep(static_cast<useconds_t>(1000000.0 * static_cast<double>(n) / static_cast<double>(rate)));
        // Dropped bytes leave held at 0, so the next round reads again; they are not counted in
        // moved.
        if (!drop) held = static_cast<std::size_t>(n), done = 0;
    }
    // Without SIGPIPE on a socket. A full side that has hung up takes
    // nothing ever again.
    void write_some(bool hung_up) {
        // A pty master is no socket: send fails there with ENOTSOCK and a plain write takes over.
        ssize_t w = ::send(to, buf + done, held - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == ENOTSOCK) w = ::write(to, buf + done, held - done);
        if (w < 0 && errno == EINTR) return;
        if (w < 0 && errno == EAGAIN && !hung_up) return;
        if (w <= 0) return end();
        done += static_cast<std::size_t>(w);
        moved += static_cast<std::size_t>(w);
        if (done == held) held = done = 0;
    }
};

}  // namespace

void Relay::run() {
    Direction to_b(a_, b_, a_to_b_);
    Direction to_a(b_, a_, b_to_a_);
    // Paced: at most 1/50 s worth of bytes per read, then the time they take.
    const std::size_t chunk =
        rate_ == 0 ? sizeof to_b.buf : std::max<std::size_t>(1, std::min(sizeof to_b.buf, rate_ / 50));
    while (!stopping_ && (to_b.open || to_a.open)) {
        const bool drop = dropping_;
        // Bytes already held for a would otherwise keep this direction from reading on.
        if (drop) to_a.held = to_a.done = 0;
        // A descriptor is read for its own direction only when the bytes
        // read before have all gone on, and written when the other
        // direction holds some for it.
        const auto events = [](const Direction& out, const Direction& in) {
            // `out` is the direction that reads from this descriptor, `in` the one that writes to
            // it.
            short e = 0;
            if (out.open && out.held == 0) e |= POLLIN;
            if (in.open && in.held != 0) e |= POLLOUT;
            return e;
        };
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {a_, events(to_b, to_a), 0}, {b_, events(to_a, to_b), 0}};
        // poll skips a negative fd. With events 0 it would still report a hang-up at once, each
        // time, and the loop would spin.
        for (int i = 1; i <= 2; ++i)
            if (p[i].events == 0) p[i].fd = -1;
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[0].revents != 0) {
            char away[16];
            while (::read(wake_[0], away, sizeof away) > 0) {
            }
            // Back to the top, so that both flags are looked at before more bytes move.
            continue;
        }
        // POLLHUP and POLLERR come without being asked for: the read or the
        // write they wake then finds the end.
        const auto ready = [](const pollfd& q, short want) { return q.fd >= 0 && (q.revents & (want | POLLHUP | POLLERR)) != 0; };
        if (to_b.open && to_b.held == 0 && ready(p[1], POLLIN)) to_b.read_some(chunk, rate_, false);
        if (to_a.open && to_a.held == 0 && ready(p[2], POLLIN)) to_a.read_some(chunk, rate_, drop);
        const auto hung_up = [](const pollfd& q) { return (q.revents & (POLLHUP | POLLERR)) != 0; };
        // Bytes read just above usually wait for the next round, since POLLOUT was not requested
        // for them in this poll.
        if (to_b.open && to_b.held != 0 && ready(p[2], POLLOUT)) to_b.write_some(hung_up(p[2]));
        if (to_a.open && to_a.held != 0 && ready(p[1], POLLOUT)) to_a.write_some(hung_up(p[1]));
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
        // With a slave still open here, the master would not report the end when the program on
        // the pty exits.
        pty.close_slave();
        Relay relay(pty.master(), sv[0]);
        r = wait_both(a, b, timeout);
        // Joins the thread before the descriptors it uses are closed.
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
        // Searches all the text so far, so a marker split over two reads ("rea", "dy") is found.
        // The result may run on past it.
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
        // End of file and errors, such as EIO from a master whose slave has closed, end the
        // reading with the text so far.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace rurida::test
