#include "term_pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace rurida::tool {

std::unique_ptr<PtyChild> PtyChild::start(const std::vector<std::string>& command, int model, std::string& error) {
    std::unique_ptr<PtyChild> child(new PtyChild());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return nullptr;
    }
    child->master_ = master;
    const char* slave_name = ::ptsname(master);
    const int slave = slave_name != nullptr ? ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    termios t{};
    if (::isatty(model) != 0 && ::tcgetattr(model, &t) == 0) ::tcsetattr(slave, TCSANOW, &t);
    child->resize_from(model);

    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The error pipe tells a command that cannot be started from one that ran.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot start ") + command[0] + ": " + std::strerror(errno);
        ::close(slave);
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start ") + command[0] + ": " + std::strerror(errno);
        ::close(slave);
        ::close(report[0]);
        ::close(report[1]);
        return nullptr;
    }
    if (pid == 0) {
        // The command gets the signals' defaults back and the pty as its
        // controlling terminal.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGWINCH, SIGQUIT, SIGTSTP}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::execvp(argv[0], argv.data());
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(slave);
    ::close(report[1]);
    int e = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    child->pid_ = pid;
    if (n == static_cast<ssize_t>(sizeof e)) {
        error = "cannot run " + command[0] + ": " + std::strerror(e);
        (void)child->finish();
        return nullptr;
    }
    return child;
}

void PtyChild::resize_from(int model) const {
    winsize ws{};
    if (::ioctl(model, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) ::ioctl(master_, TIOCSWINSZ, &ws);
}

int PtyChild::finish() {
    if (pid_ > 0) {
        int st = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &st, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got == 0) {
            // Still running (the session ended on our side): hang up its terminal.
            if (master_ >= 0) ::close(master_);
            master_ = -1;
            ::kill(pid_, SIGHUP);
            for (int i = 0; i < 100 && got == 0; ++i) {
                ::usleep(10000);
                got = ::waitpid(pid_, &st, WNOHANG);
            }
            if (got == 0) {
                ::kill(pid_, SIGKILL);
                got = ::waitpid(pid_, &st, 0);
            }
        }
        if (got == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 1;
        pid_ = -1;
    }
    return status_;
}

PtyChild::~PtyChild() {
    (void)finish();
    if (master_ >= 0) ::close(master_);
}

}  // namespace rurida::tool
