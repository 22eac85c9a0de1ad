// Child processes for interop tests: programs joined by a socketpair (or a
// pty and a relay), stderr captured, waited for with a deadline that kills
// them when it passes, so a hung peer fails the test instead of the suite.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace rurida::test {

struct Command {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    std::string cwd;                // "" = the test's working directory
    std::vector<std::string> env;   // "NAME=value", added to (or replacing in) the environment
    std::string stderr_path;        // "" = captured in a temporary file, read by stderr_text()
};

// How a child ended.
struct Exit {
    bool exited = false;     // ended by exit(); code holds its status
    int code = -1;
    int signal = 0;          // ended by this signal (0 if none)
    bool timed_out = false;  // killed because the deadline passed
    long waits = -1;         // times it slept and was woken, all its threads (-1: not known)
    [[nodiscard]] bool ok() const { return exited && code == 0; }
};
std::string describe(const Exit& e);  // "exit 0", "signal 9 (timed out)", ...

class Process {
public:
    // Starts the command with io_fd as its fd 0 and fd 1. With
    // controlling_tty, io_fd must be a pty slave: the child gets a new
    // session with that terminal as its controlling terminal. Otherwise the
    // child leads a new process group, so a kill reaches its children too.
    Process(const Command& command, int io_fd, bool controlling_tty = false);
    // Starts it with separate descriptors for fd 0 and fd 1.
    Process(const Command& command, int in_fd, int out_fd, bool controlling_tty);
    ~Process();  // kills the group if still running, reaps it
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running();
    // Waits until the child ends or the deadline passes; on expiry the group
    // is killed and the result says timed_out.
    Exit wait_until(std::chrono::steady_clock::time_point deadline);
    Exit wait_for(std::chrono::milliseconds timeout) {
        return wait_until(std::chrono::steady_clock::now() + timeout);
    }
    // Sends a signal to the child alone (not its group).
    void signal(int sig);
    [[nodiscard]] const Exit& exit() const { return exit_; }
    [[nodiscard]] std::string stderr_text() const;

private:
    void start(const Command& command, int in_fd, int out_fd, bool controlling_tty);
    bool reap(bool block);

    pid_t pid_ = -1;
    bool done_ = false;
    Exit exit_;
    std::string stderr_path_;
    bool own_stderr_ = false;
};

struct JoinedResult {
    Exit first, second;
    std::string first_stderr, second_stderr;
    [[nodiscard]] bool timed_out() const { return first.timed_out || second.timed_out; }
};

// Runs two programs, each with one end of a socketpair as fd 0 and 1, and
// waits for both; at the deadline whatever still runs is killed.
JoinedResult run_joined(const Command& first, const Command& second, std::chrono::milliseconds timeout);

// A pseudo-terminal pair. The slave starts in raw mode unless told otherwise.
class Pty {
public:
    explicit Pty(bool raw = true);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int slave() const { return slave_; }  // open in this process until close_slave()
    [[nodiscard]] const std::string& slave_name() const { return name_; }
    void close_slave();
    void set_window_size(unsigned short rows, unsigned short cols);

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// Copies bytes both ways between two descriptors in a thread, reading each
// promptly (a pty master read at once keeps a peer's final bytes from being
// flushed away unread). A side that takes nothing holds up only the bytes
// meant for it: the other direction still flows, as it does through a real
// terminal. Stops at stop(), destruction, or EOF/error on either.
// With bytes_per_second, each direction is paced to about that rate, so a
// transfer lasts long enough to be interrupted.
class Relay {
public:
    Relay(int a, int b, std::size_t bytes_per_second = 0);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    void stop();
    // From now on what b sends is read and dropped, the bytes not yet
    // taken by a included: a's reader has gone (a program that ended on a
    // terminal), and b must not block on a full line before it reads what
    // a still had to say.
    void drop_b_to_a();
    [[nodiscard]] std::size_t bytes_a_to_b() const { return a_to_b_; }
    [[nodiscard]] std::size_t bytes_b_to_a() const { return b_to_a_; }

private:
    void run();
    int a_, b_;
    std::size_t rate_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false}, dropping_{false};
    std::atomic<std::size_t> a_to_b_{0}, b_to_a_{0};
    std::thread thread_;
};

// Runs `first` on a pty slave (its controlling terminal) and `second` on a
// socketpair, with a relay between the pty master and the socket: a peer
// that needs a terminal talks to one that does not.
JoinedResult run_joined_pty(const Command& on_pty, const Command& on_socket, std::chrono::milliseconds timeout);

// Reads whatever arrives on fd until the deadline, or until `until` appears
// in the text read (when not empty). Returns all text read.
std::string read_until(int fd, const std::string& until, std::chrono::milliseconds timeout);

}  // namespace rurida::test
