#include "line_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cancel.h"
#include "empty_transfer.h"
#include "link_directory.h"
#include "lines.h"
#include "progress.h"
#include "rurida32.h"
#include "shown_name.h"
#include "transfer.h"
#include "window_presenter.h"

namespace rurida::tool {

namespace {

constexpr std::int32_t kLinePort = 1;
// file_name holds 63 characters; the sender runs in its private directory, so
// a link name is all of it.
constexpr std::size_t kMaxSendName = 63;

void message(const std::string& text) {
    std::fprintf(stderr, "rurida: %s\n", text.c_str());
    std::fflush(stderr);
}

bool same_device(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sa.st_mode);
}

// The terminal the window is drawn on: the controlling terminal, which must
// not be the line itself.
int open_window_terminal(const Options& o, std::string& error) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = std::string("--window needs a terminal to draw on: /dev/tty: ") + std::strerror(errno);
        return -1;
    }
    if (o.line.kind == LineKind::stdio && (same_device(tty, 0) || same_device(tty, 1))) {
        ::close(tty);
        error = "--window needs a terminal apart from the line: standard input or output is that terminal";
        return -1;
    }
    return tty;
}

struct Outcome {
    int status = XFER_LINE_FAILURE;
    SideTotals totals;
};

// Opens the line, runs one end in `directory` (the process moves there for the
// transfer, so the block's 63 characters hold only names), and closes it all.
int run_end_on_line(const Options& o, std::int32_t direction, const std::string& directory, const std::string& name,
                    Outcome& outcome) {
    std::string error;
    int tty = -1;
    if (o.window) {
        tty = open_window_terminal(o, error);
        if (tty < 0) {
            message(error);
            return kUsageError;
        }
    }
    std::unique_ptr<Line> line = Line::open(o.line, kLinePort, o.quiet, error);
    if (!line) {
        if (tty >= 0) ::close(tty);
        message(cancel_requested() ? "cancelled" : error);
        return cancel_requested() ? XFER_CANCELLED : XFER_LINE_FAILURE;
    }
    apply_defaults(o);

    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(directory.c_str()) != 0) {
        message("cannot enter " + shown(directory) + ": " + std::strerror(errno));
        if (home >= 0) ::close(home);
        if (tty >= 0) ::close(tty);
        return XFER_FILE_ERROR;
    }

    const bool user_terminal = line->is_user_terminal();
    const bool live = ::isatty(2) != 0 && !o.window;
    // The pattern is not a file; a single received file's name is one from the start.
    // Text on the terminal would join the protocol there, or scribble over the window.
    Progress progress(stderr, live, o.quiet, {{"", direction == XFER_SEND ? name : ""}}, user_terminal || o.window);
    TransferEnd end{kLinePort, direction, o.protocol, name, 0};
    register_end(end, &progress);
    watch_port(kLinePort);

    std::int32_t status;
    {
        std::unique_ptr<WindowPresenter> presenter;
        if (tty >= 0) {
            (void)FileTransferDialog(kLinePort, 1);
            presenter = std::make_unique<WindowPresenter>(kLinePort, tty);
        }
        CancelWatch watch;
        line->announce(direction, o.protocol);
        status = run_end(end);
        if (status == XFER_COMPLETE) line->let_the_peer_finish(direction, o.protocol);
    }
    unwatch_ports();
    if (tty >= 0) ::close(tty);
    progress.end(0, status);
    // The terminal is restored before anything more is written to it.
    line.reset();
    progress.close();
    if (home >= 0) {
        (void)::fchdir(home);
        ::close(home);
    }
    outcome.totals = progress.totals(0);
    const FileReport report = report_files(outcome.totals, direction == XFER_RECEIVE);
    for (const std::string& note : report.notes) message(note);
    for (const std::string& lost : report.lost) message(lost);
    // The library's status covers the batch; a file it reported lost is a
    // file error even when the peers parted in order.
    if (status == XFER_COMPLETE && !report.lost.empty()) {
        status = XFER_FILE_ERROR;
        message(std::to_string(report.lost.size()) + (report.lost.size() == 1 ? " file was " : " files were ") +
                (direction == XFER_RECEIVE ? "not stored whole" : "not delivered whole"));
    }
    outcome.status = status;
    if (status != XFER_COMPLETE) message(std::string("transfer ended: ") + status_text(status));
    return status;
}

}  // namespace

int run_send(const Options& o) {
    std::vector<std::string> problems;
    std::string error;
    std::unique_ptr<LinkDirectory> dir = LinkDirectory::create(o.operands, kMaxSendName, problems, error);
    if (!dir) {
        message(error);
        return XFER_FILE_ERROR;
    }
    for (const std::string& p : problems) message("cannot send " + p);
    if (dir->names().empty()) {
        message("nothing to send");
        return XFER_FILE_ERROR;
    }
    set_emergency_cleanup(&dir->removal_paths());
    Outcome outcome;
    const int status = run_end_on_line(o, XFER_SEND, dir->path(), "*", outcome);
    set_emergency_cleanup(nullptr);
    if (status == XFER_COMPLETE && !problems.empty()) {
        message(std::to_string(problems.size()) + " of the files given could not be sent");
        return XFER_FILE_ERROR;
    }
    return status;
}

int run_receive(const Options& o) {
    std::string directory = ".";
    std::string name;
    struct stat st {};
    if (is_batch_protocol(o.protocol)) {
        if (!o.operands.empty()) directory = o.operands[0];
        if (::stat(directory.c_str(), &st) != 0) {
            message("cannot receive into " + shown(directory) + ": " + std::strerror(errno));
            return XFER_FILE_ERROR;
        }
        if (!S_ISDIR(st.st_mode)) {
            message("receive: " + shown(directory) + " is not a directory; " + protocol_name(o.protocol) +
                    " receives a batch into a directory");
            return kUsageError;
        }
    } else {
        const std::string& path = o.operands[0];
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            message("receive: " + shown(path) + " is a directory; " + protocol_name(o.protocol) +
                    " carries no name, so give the name of the file to receive into");
            return kUsageError;
        }
        name = base_name(path);
        const auto slash = path.rfind('/');
        directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (name.size() > 63) {
            message("cannot receive into " + shown(path) + ": the file name is longer than 63 characters");
            return XFER_FILE_ERROR;
        }
    }
    Outcome outcome;
    const int status = run_end_on_line(o, XFER_RECEIVE, directory, name, outcome);
    const auto& files = outcome.totals.files;
    if (status == XFER_COMPLETE && !is_batch_protocol(o.protocol) && (files.empty() || files.back().bytes == 0)) {
        const std::string note = settle_empty_transfer(o.operands[0], o.existing);
        if (!note.empty()) message(note);
    }
    if (status != XFER_COMPLETE && status != kUsageError && o.protocol == 6 && !outcome.totals.files.empty()) {
        const FileRecord& last = outcome.totals.files.back();
        if (last.size > 0 && last.bytes > 0 && last.bytes < last.size) {
            const std::string part = "the partly received " + shown_file_name(last) + " (" +
                                     std::to_string(last.bytes) + " of " + std::to_string(last.size) + " bytes) is kept";
            // A stand-in is never resumed: another file could be taken for it.
            message(last.cut ? part + " as " + shown(display_name(last.name.c_str()))
                             : part + ": 'rurida receive --resume' continues it");
        }
    }
    return status;
}

}  // namespace rurida::tool
