#include "term_transfer.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cancel.h"
#include "progress.h"
#include "rurida32.h"
#include "shown_name.h"
#include "transfer.h"

namespace rurida::tool {

namespace {

// The progress and the reports are written as lines: while they are, the
// raw terminal's output turns "\n" into CR LF again. Input stays raw.
class LineOutput {
public:
    LineOutput() {
        if (::tcgetattr(2, &saved_) != 0) return;
        termios t = saved_;
        t.c_oflag |= OPOST | ONLCR;
        active_ = ::tcsetattr(2, TCSANOW, &t) == 0;
    }
    ~LineOutput() {
        if (active_) ::tcsetattr(2, TCSADRAIN, &saved_);
    }
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

void note(const std::string& text) {
    std::fprintf(stderr, "[rurida] %s\n", text.c_str());
}

}  // namespace

int run_session_transfer(const TransferRequest& request, const std::string& directory, const std::string& name,
                         Keyboard& keys) {
    const Options& o = request.options;
    LineOutput lines;
    apply_defaults(o);
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(directory.c_str()) != 0) {
        note("cannot enter " + shown(directory) + ": " + std::strerror(errno));
        if (home >= 0) ::close(home);
        return XFER_FILE_ERROR;
    }
    const bool sending = request.direction == XFER_SEND;
    Progress progress(stderr, ::isatty(2) != 0, o.quiet, {{"", sending ? name : ""}});
    TransferEnd end{request.port, request.direction, o.protocol, name, 0};
    register_end(end, &progress);
    watch_port(request.port);
    keys.watch_transfer();
    std::int32_t status;
    {
        CancelWatch watch;
        status = run_end(end);
    }
    keys.pause();
    unwatch_ports();
    progress.end(0, status);
    progress.close();
    if (home >= 0) {
        (void)::fchdir(home);
        ::close(home);
    }
    const SideTotals totals = progress.totals(0);
    const FileReport report = report_files(totals, !sending);
    for (const std::string& n : report.notes) note(n);
    for (const std::string& lost : report.lost) note(lost);
    if (status == XFER_COMPLETE && !report.lost.empty()) status = XFER_FILE_ERROR;
    if (status == XFER_CANCELLED && keys.cancelled()) {
        note("transfer cancelled");
    } else if (status != XFER_COMPLETE) {
        note(std::string("transfer ended: ") + status_text(status));
    } else if (o.quiet) {
        // Quiet: one word that it worked.
    } else if (totals.files.empty()) {
        note("transfer complete: no files");
    }
    std::fflush(stderr);
    return status;
}

}  // namespace rurida::tool
