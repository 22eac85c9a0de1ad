// bench_linesim: runs a sending and a receiving program on two ptys joined by
// a relay that models a serial line (rate, latency, bit errors, drops), waits
// for both, and reports wall time, each side's CPU time, peak memory and
// context switches (its wake-ups), and what the line did.
//
//   bench_linesim [options] -- SENDER ARGS... :: RECEIVER ARGS...
//
// Each program gets its pty slave as stdin and stdout (and as controlling
// terminal); its stderr goes to --send-log / --recv-log.

#include "line_model.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using rurida::bench::LineCounters;
using rurida::bench::LineDirection;
using rurida::bench::LineParams;

struct Options {
    LineParams line;
    double timeout_s = 300;
    double linger_s = 15;       // after one side ends, how long the other may go on
    double chunk_s = 0.001;     // paced delivery: at most one write per this interval
    bool json = false;
    std::string dir[2];         // working directory of sender, receiver
    std::string log[2] = {"/dev/null", "/dev/null"};
    std::string trace;          // records of the bytes each direction took and handed over
    bool socket[2] = {false, false};  // socketpair instead of pty, per side
    int sockbuf = 4096;               // socket buffer sizes; 0: the system's
    double send_first_s = 0;          // the receiver starts this much later
    double recv_first_s = 0;          // the sender starts this much later
    std::vector<std::string> argv[2];
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "bench_linesim: %s\n"
                 "usage: bench_linesim [--rate B/s] [--latency MS] [--ber P] [--drop P] [--seed N]\n"
                 "         [--buffer BYTES] [--chunk-us US] [--timeout S] [--linger S] [--send-first MS]\n"
                 "         [--recv-first MS]\n"
                 "         [--send-dir D] [--recv-dir D] [--send-log F] [--recv-log F]\n"
                 "         [--send-end pty|socket] [--recv-end pty|socket] [--sockbuf BYTES] [--json]\n"
                 "         [--trace FILE]\n"
                 "         -- SENDER ARGS... :: RECEIVER ARGS...\n",
                 why);
    std::exit(2);
}

double number(const char* text, double low, double high, const char* what) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= low && v <= high)) usage(what);
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (i + 1 >= argc) usage("option without value");
        const char* v = argv[++i];
        if (a == "--rate") o.line.rate = number(v, 0, 1e10, "bad --rate");
        else if (a == "--latency") o.line.latency_s = number(v, 0, 60000, "bad --latency") / 1000;
        else if (a == "--ber") o.line.ber = number(v, 0, 0.5, "bad --ber");
        else if (a == "--drop") o.line.drop = number(v, 0, 0.5, "bad --drop");
        else if (a == "--seed") o.line.seed = static_cast<std::uint64_t>(number(v, 0, 1e18, "bad --seed"));
        else if (a == "--buffer") o.line.buffer = static_cast<std::size_t>(number(v, 1, 1 << 20, "bad --buffer"));
        else if (a == "--sockbuf") o.sockbuf = static_cast<int>(number(v, 0, 1 << 26, "bad --sockbuf"));
        else if (a == "--chunk-us") o.chunk_s = number(v, 0, 1e6, "bad --chunk-us") / 1e6;
        else if (a == "--timeout") o.timeout_s = number(v, 0.1, 1e6, "bad --timeout");
        else if (a == "--send-first") o.send_first_s = number(v, 0, 60000, "bad --send-first") / 1000;
        else if (a == "--recv-first") o.recv_first_s = number(v, 0, 60000, "bad --recv-first") / 1000;
        else if (a == "--linger") o.linger_s = number(v, 0, 1e6, "bad --linger");
        else if (a == "--send-dir") o.dir[0] = v;
        else if (a == "--recv-dir") o.dir[1] = v;
        else if (a == "--send-log") o.log[0] = v;
        else if (a == "--send-end" || a == "--recv-end") {
            const std::string kind = v;
            if (kind != "pty" && kind != "socket") usage("an end is pty or socket");
            o.socket[a == "--recv-end" ? 1 : 0] = kind == "socket";
        }
        else if (a == "--recv-log") o.log[1] = v;
        else if (a == "--trace") o.trace = v;
        else usage("unknown option");
    }
    int side = 0;
    for (; i < argc; ++i) {
        if (side == 0 && std::strcmp(argv[i], "::") == 0) {
            side = 1;
            continue;
        }
        o.argv[side].emplace_back(argv[i]);
    }
    if (o.argv[0].empty() || o.argv[1].empty()) usage("need a sender and a receiver command");
    return o;
}

// --trace: one record per piece of line traffic, for offline analysis:
// kind (0 taken from the sending end as it was written, 1 handed to the
// receiving end as the line delivered it), direction (0 sender to receiver),
// length (u32), time in ns since the start (i64), then the bytes; native
// byte order.
class Trace {
public:
    explicit Trace(const std::string& path) : f_(path.empty() ? nullptr : std::fopen(path.c_str(), "wb")) {
        if (!path.empty() && f_ == nullptr) std::perror("bench_linesim: --trace");
    }
    ~Trace() {
        if (f_ != nullptr) std::fclose(f_);
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    void record(std::uint8_t kind, std::uint8_t direction, std::int64_t t_ns, const std::uint8_t* data,
                std::size_t n) {
        if (f_ == nullptr || n == 0) return;
        const std::uint32_t length = static_cast<std::uint32_t>(n);
        std::fwrite(&kind, 1, 1, f_);
        std::fwrite(&direction, 1, 1, f_);
        std::fwrite(&length, sizeof length, 1, f_);
        std::fwrite(&t_ns, sizeof t_ns, 1, f_);
        std::fwrite(data, 1, n, f_);
    }

private:
    std::FILE* f_;
};

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The relay's end (`master`) and the program's end (`slave`) of one side.
struct Endpoint {
    int master = -1;
    int slave = -1;
    bool tty = false;
};

Endpoint open_raw_pty() {
    Endpoint p;
    p.tty = true;
    if (openpty(&p.master, &p.slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("bench_linesim: openpty");
        std::exit(2);
    }
    termios t{};
    tcgetattr(p.slave, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(p.slave, TCSANOW, &t);
    return p;
}

// A socketpair has no output queue to flush, so a program that ends with
// "write; tcdrain; tcflush" keeps its last bytes (on a pty the flush can
// discard them before the relay has read them). Small buffers, so a program
// cannot run far ahead of a paced line.
Endpoint open_socketpair(int buffer) {
    Endpoint p;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::perror("bench_linesim: socketpair");
        std::exit(2);
    }
    for (int fd : sv) {
        if (buffer <= 0) break;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    p.master = sv[0];
    p.slave = sv[1];
    return p;
}

Endpoint open_endpoint(bool socket, int buffer) {
    Endpoint p = socket ? open_socketpair(buffer) : open_raw_pty();
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    fcntl(p.master, F_SETFD, FD_CLOEXEC);
    fcntl(p.slave, F_SETFD, FD_CLOEXEC);
    return p;
}

struct Side {
    pid_t pid = -1;
    int pidfd = -1;
    bool running = false;
    bool killed = false;
    int status = 0;
    double end_s = 0;
    rusage usage{};
};

// With a gate (the read end of a pipe) the child waits for a byte on it
// before it becomes the program.
void start(Side& s, const Endpoint& pty, const std::string& dir, const std::string& log,
           const std::vector<std::string>& args, int gate = -1) {
    std::vector<char*> cargv;
    for (const auto& a : args) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("bench_linesim: fork");
        std::exit(2);
    }
    if (pid == 0) {
        setsid();
        if (pty.tty) ioctl(pty.slave, TIOCSCTTY, 0);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        if (err >= 0) dup2(err, 2);
        if (gate >= 0) {
            char c;
            while (read(gate, &c, 1) < 0 && errno == EINTR) {
            }
        }
        for (int fd = 3; fd < 256; ++fd) close(fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        signal(SIGPIPE, SIG_DFL);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    s.pid = pid;
    s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (s.pidfd < 0) {
        std::perror("bench_linesim: pidfd_open");
        std::exit(2);
    }
    s.running = true;
}

void reap(Side& s, std::int64_t t0) {
    if (!s.running) return;
    int status = 0;
    if (wait4(s.pid, &status, 0, &s.usage) == s.pid) {
        s.running = false;
        s.status = status;
        s.end_s = static_cast<double>(now_ns() - t0) / 1e9;
        close(s.pidfd);
        s.pidfd = -1;
    }
}

void kill_side(Side& s) {
    if (!s.running) return;
    s.killed = true;
    kill(-s.pid, SIGKILL);
    kill(s.pid, SIGKILL);
}

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

int exit_code(const Side& s) { return WIFEXITED(s.status) ? WEXITSTATUS(s.status) : -1; }
int exit_signal(const Side& s) { return WIFSIGNALED(s.status) ? WTERMSIG(s.status) : 0; }

void print_side_json(const char* name, const Side& s) {
    std::printf("\"%s\":{\"exit\":%d,\"signal\":%d,\"killed\":%s,\"end_s\":%.6f,\"user_s\":%.6f,\"sys_s\":%.6f,"
                "\"maxrss_kib\":%ld,\"nvcsw\":%ld,\"nivcsw\":%ld}",
                name, exit_code(s), exit_signal(s), s.killed ? "true" : "false", s.end_s, seconds(s.usage.ru_utime),
                seconds(s.usage.ru_stime), s.usage.ru_maxrss, s.usage.ru_nvcsw, s.usage.ru_nivcsw);
}

void print_line_json(const char* name, const LineCounters& c) {
    std::printf("\"%s\":{\"bytes_in\":%" PRIu64 ",\"bytes_out\":%" PRIu64 ",\"bit_errors\":%" PRIu64
                ",\"bytes_hit\":%" PRIu64 ",\"drops\":%" PRIu64 "}",
                name, c.bytes_in, c.bytes_out, c.bit_errors, c.bytes_hit, c.drops);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    // Stopped from outside: end both programs (they have their own sessions,
    // so nothing else reaches them) and report.
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    // pty[0] carries the sender, pty[1] the receiver. The relay keeps both
    // slaves open itself, so a side that exits leaves its last bytes readable
    // instead of turning the master into EIO.
    const Endpoint pty[2] = {open_endpoint(o.socket[0], o.sockbuf), open_endpoint(o.socket[1], o.sockbuf)};
    const std::int64_t chunk_ns = static_cast<std::int64_t>(o.chunk_s * 1e9);
    // A full transmit buffer is topped up once a chunk's worth has left, not
    // byte by byte: one wake-up per chunk, like a UART's FIFO interrupt.
    const auto chunk_bytes = static_cast<std::size_t>(o.line.rate * o.chunk_s);

    Side side[2];
    // The sender may start first (the usual order), or the receiver: a boot
    // loader already asking when the sender starts.
    int gate[2] = {-1, -1};
    const double first_s = o.send_first_s > 0 ? o.send_first_s : o.recv_first_s;
    const int later = o.send_first_s > 0 ? 1 : 0;
    if (first_s > 0 && pipe(gate) != 0) {
        std::perror("bench_linesim: pipe");
        return 2;
    }
    start(side[0], pty[0], o.dir[0], o.log[0], o.argv[0], later == 0 ? gate[0] : -1);
    start(side[1], pty[1], o.dir[1], o.log[1], o.argv[1], later == 1 ? gate[0] : -1);
    if (gate[0] >= 0) {
        close(gate[0]);
        timespec pause{static_cast<time_t>(first_s), static_cast<long>(std::fmod(first_s, 1.0) * 1e9)};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        const char go = 'g';
        if (write(gate[1], &go, 1) != 1) std::perror("bench_linesim: gate");
        close(gate[1]);
    }
    // Times count from the moment both programs run.
    const std::int64_t t0 = now_ns();
    const std::int64_t deadline = t0 + static_cast<std::int64_t>(o.timeout_s * 1e9);
    std::int64_t linger_deadline = INT64_MAX;
    bool timed_out = false;
    // Allocated after the fork: a child's peak RSS starts from the pages it
    // shared with the relay when it was forked.
    // line[0]: sender to receiver, line[1]: receiver to sender.
    std::unique_ptr<LineDirection> line[2] = {std::make_unique<LineDirection>(o.line, 0),
                                              std::make_unique<LineDirection>(o.line, 1)};

    Trace trace(o.trace);
    std::vector<std::uint8_t> buf(65536);
    while (side[0].running || side[1].running) {
        std::int64_t now = now_ns();
        bool blocked[2] = {false, false};  // direction d cannot write its master now
        for (int d = 0; d < 2; ++d) {
            LineDirection& l = *line[d];
            const int out = pty[1 - d].master;
            const bool sink_alive = side[1 - d].running;
            for (;;) {
                const std::size_t n = l.ready(now);
                if (n == 0) break;
                if (!sink_alive) {
                    l.consume(n);
                    continue;
                }
                const ssize_t w = write(out, l.front(), n);
                if (w > 0) {
                    trace.record(1, static_cast<std::uint8_t>(d), now - t0, l.front(), static_cast<std::size_t>(w));
                    l.consume(static_cast<std::size_t>(w));
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                blocked[d] = true;
                break;
            }
        }

        pollfd fds[4];
        int nfds = 0;
        int master_slot[2] = {-1, -1};
        int pid_slot[2] = {-1, -1};
        std::int64_t wake = deadline < linger_deadline ? deadline : linger_deadline;
        for (int m = 0; m < 2; ++m) {
            // master m is read for line[m] and written for line[1 - m]
            short events = 0;
            const std::size_t room = line[m]->admit(now);
            if (room > 0) events |= POLLIN;
            else {
                const std::int64_t t = line[m]->next_admit(chunk_bytes);
                if (t >= 0 && t < wake) wake = t;
            }
            if (blocked[1 - m]) events |= POLLOUT;
            if (events != 0) {
                master_slot[m] = nfds;
                fds[nfds++] = {pty[m].master, events, 0};
            }
            const std::int64_t due = line[1 - m]->next_due();
            if (due >= 0 && !blocked[1 - m]) {
                std::int64_t t = due;
                if (t < now + chunk_ns) t = now + chunk_ns;
                if (t < wake) wake = t;
            }
        }
        for (int s = 0; s < 2; ++s) {
            if (!side[s].running) continue;
            pid_slot[s] = nfds;
            fds[nfds++] = {side[s].pidfd, POLLIN, 0};
        }
        std::int64_t wait_ns = wake - now;
        if (wait_ns < 0) wait_ns = 0;
        const timespec ts{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
        const int r = ppoll(fds, static_cast<nfds_t>(nfds), &ts, nullptr);
        if (r < 0 && errno != EINTR) {  // EINTR: a stop signal, handled below
            std::perror("bench_linesim: ppoll");
            break;
        }
        now = now_ns();
        for (int m = 0; m < 2; ++m) {
            if (master_slot[m] < 0 || (fds[master_slot[m]].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            // A pty hands over at most a few KiB per read: drain what is there
            // before going round, so an unpaced line costs few wake-ups.
            for (;;) {
                std::size_t room = line[m]->admit(now);
                if (room == 0) break;
                if (room > buf.size()) room = buf.size();
                const ssize_t got = read(pty[m].master, buf.data(), room);
                if (got <= 0) break;
                trace.record(0, static_cast<std::uint8_t>(m), now - t0, buf.data(), static_cast<std::size_t>(got));
                line[m]->accept(buf.data(), static_cast<std::size_t>(got), now);
                if (line[m]->timed()) break;
            }
        }
        for (int s = 0; s < 2; ++s) {
            if (pid_slot[s] >= 0 && (fds[pid_slot[s]].revents & POLLIN) != 0) {
                reap(side[s], t0);
                if (linger_deadline == INT64_MAX)
                    linger_deadline = now + static_cast<std::int64_t>(o.linger_s * 1e9);
            }
        }
        if (now >= deadline || now >= linger_deadline || g_stop) {
            timed_out = now >= deadline;
            for (auto& s : side) kill_side(s);
            for (auto& s : side) {
                if (!s.running) continue;
                int status = 0;
                if (wait4(s.pid, &status, 0, &s.usage) == s.pid) {
                    s.running = false;
                    s.status = status;
                    s.end_s = static_cast<double>(now_ns() - t0) / 1e9;
                }
            }
        }
    }
    const double wall = static_cast<double>(now_ns() - t0) / 1e9;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);

    const LineCounters& ab = line[0]->counters();
    const LineCounters& ba = line[1]->counters();
    if (o.json) {
        std::printf("{\"wall_s\":%.6f,\"timed_out\":%s,", wall, timed_out ? "true" : "false");
        std::printf("\"params\":{\"rate\":%.3f,\"latency_ms\":%.3f,\"ber\":%g,\"drop\":%g,\"seed\":%" PRIu64
                    ",\"buffer\":%zu,\"send_end\":\"%s\",\"recv_end\":\"%s\"},",
                    o.line.rate, o.line.latency_s * 1000, o.line.ber, o.line.drop, o.line.seed, o.line.buffer,
                    o.socket[0] ? "socket" : "pty", o.socket[1] ? "socket" : "pty");
        print_side_json("send", side[0]);
        std::printf(",");
        print_side_json("recv", side[1]);
        std::printf(",");
        print_line_json("to_recv", ab);
        std::printf(",");
        print_line_json("to_send", ba);
        std::printf(",\"relay\":{\"user_s\":%.6f,\"sys_s\":%.6f}}\n", seconds(self.ru_utime), seconds(self.ru_stime));
    } else {
        const char* names[2] = {"sender", "receiver"};
        std::printf("wall %.3f s%s\n", wall, timed_out ? " (timed out)" : "");
        for (int s = 0; s < 2; ++s) {
            std::printf("%-8s exit %d%s%s, user %.3f s, sys %.3f s, peak RSS %ld KiB, context switches %ld + %ld\n",
                        names[s], exit_code(side[s]), exit_signal(side[s]) != 0 ? " (signal)" : "",
                        side[s].killed ? " (killed)" : "", seconds(side[s].usage.ru_utime),
                        seconds(side[s].usage.ru_stime), side[s].usage.ru_maxrss, side[s].usage.ru_nvcsw,
                        side[s].usage.ru_nivcsw);
        }
        const LineCounters* c[2] = {&ab, &ba};
        const char* dirs[2] = {"to receiver", "to sender"};
        for (int d = 0; d < 2; ++d) {
            std::printf("%-11s %" PRIu64 " bytes in, %" PRIu64 " out; injected %" PRIu64 " bit errors in %" PRIu64
                        " bytes, %" PRIu64 " drops\n",
                        dirs[d], c[d]->bytes_in, c[d]->bytes_out, c[d]->bit_errors, c[d]->bytes_hit, c[d]->drops);
        }
        if (wall > 0)
            std::printf("line throughput to receiver %.3f MB/s\n", static_cast<double>(ab.bytes_out) / wall / 1e6);
    }
    const bool ok = !timed_out && exit_code(side[0]) == 0 && exit_code(side[1]) == 0;
    return ok ? 0 : 1;
}
