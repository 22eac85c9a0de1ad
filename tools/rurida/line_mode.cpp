#include "line_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cancel.h"
#include "empty_transfer.h"
#include "host.h"
#include "link_directory.h"
#include "lines.h"
#include "progress.h"
#include "rurida32.h"
#include "shown_name.h"
#include "transfer.h"
#include "transfer_window.h"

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

struct Outcome {
    int status = XFER_LINE_FAILURE;
    SideTotals totals;
};

// Opens the line, runs one end in `directory` (the process moves there for the
// transfer, so the block's 63 characters hold only names), and closes it all.
int run_end_on_line(const Options& o, std::int32_t direction, const std::string& directory, const std::string& name,
                    Outcome& outcome) {
    std::string error;
    std::unique_ptr<TransferWindow> window;
    if (o.window) {
        window = TransferWindow::open(o, error);
        if (!window) {
            message(error);
            return kUsageError;
        }
    }
    std::unique_ptr<Line> line = Line::open(o.line, kLinePort, o.quiet, error);
    if (!line) {
        window.reset();
        message(cancel_requested() ? "cancelled" : error);
        return cancel_requested() ? XFER_CANCELLED : XFER_LINE_FAILURE;
    }
    apply_defaults(o);

    host::WorkingDirectory home;
    if (const int failed = home.enter(directory); failed != 0) {
        message("cannot enter " + shown(directory) + ": " + std::strerror(failed));
        return XFER_FILE_ERROR;
    }

    const bool user_terminal = line->is_user_terminal();
    const bool live = host::stderr_is_terminal() && !o.window;
    // The pattern is not a file; a single received file's name is one from the start.
    // Text on the terminal would join the protocol there, or scribble over the window.
    Progress progress(stderr, live, o.quiet, {{"", direction == XFER_SEND ? name : ""}}, user_terminal || o.window);
    TransferEnd end{kLinePort, direction, o.protocol, name, 0};
    register_end(end, &progress);
    watch_port(kLinePort);

    std::int32_t status;
    {
        if (window) window->show(kLinePort);
        CancelWatch watch;
        line->announce(direction, o.protocol);
        status = run_end(end);
        watch.stop();  // its thread ends while the peer finishes
        if (status == XFER_COMPLETE) line->let_the_peer_finish(direction, o.protocol);
        if (window) window->hide();
    }
    unwatch_ports();
    window.reset();
    progress.end(0, status);
    // The terminal is restored before anything more is written to it.
    line.reset();
    progress.close();
    home.leave();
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
    if (is_batch_protocol(o.protocol)) {
        if (!o.operands.empty()) directory = o.operands[0];
        const host::Entry entry = host::look(directory, true);
        if (entry.kind == host::Kind::missing) {
            message("cannot receive into " + shown(directory) + ": " + std::strerror(entry.error));
            return XFER_FILE_ERROR;
        }
        if (entry.kind != host::Kind::directory) {
            message("receive: " + shown(directory) + " is not a directory; " + protocol_name(o.protocol) +
                    " receives a batch into a directory");
            return kUsageError;
        }
    } else {
        const std::string& path = o.operands[0];
        if (host::look(path, true).kind == host::Kind::directory) {
            message("receive: " + shown(path) + " is a directory; " + protocol_name(o.protocol) +
                    " carries no name, so give the name of the file to receive into");
            return kUsageError;
        }
        name = base_name(path);
        directory = host::directory_of(path);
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
