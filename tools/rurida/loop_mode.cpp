/*
 * Runs both ends of a transfer in one process and checks the result. run_loop settles the sources
 * and the destination, builds the links and the workspace, and enters the workspace, since the
 * ends use names relative to it. A batch protocol then needs one run_pair call, and other
 * protocols one call per file, with the outcomes added up in a Totals. Back in the original
 * directory, record_for matches each sent name with a received record, verify_file compares the
 * two files, and the verdicts and statuses decide the exit code.
 */
#include "loop_mode.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "cancel.h"
#include "empty_transfer.h"
#include "host.h"
#include "link_directory.h"
#include "loop_workspace.h"
#include "progress.h"
#include "rurida32.h"
#include "sample_set.h"
#include "shown_name.h"
#include "transfer.h"
#include "verification.h"

namespace rurida::tool {

namespace {

// The two ports are opened as one cable in run_pair and closed there, so each transfer can use the
// same numbers again.
constexpr std::int32_t kSenderPort = 1;
constexpr std::int32_t kReceiverPort = 2;
// The sender's pattern is a one-letter directory and a separator before the
// name, within 63 characters.
constexpr std::size_t kMaxLoopName = 61;

void message(const std::string& text) {
    std::fprintf(stderr, "rurida: %s\n", text.c_str());
    std::fflush(stderr);
}

// Outcome of one or more transfers. The statuses start as complete and take the first failure
// through worst, while the counts are sums. Receiver names are kept because they can differ from
// the names sent.
struct Totals {
    std::int32_t sender_status = XFER_COMPLETE;
    std::int32_t receiver_status = XFER_COMPLETE;
    std::int32_t sender_errors = 0;
    std::int32_t receiver_errors = 0;
    std::int32_t sender_recoveries = 0;
    std::int32_t receiver_recoveries = 0;
    DlLineCounts line{};
    std::vector<FileRecord> received;  // as the receiver named them, in order
};

// This keeps the first failure and doesn't rank them: a failed status stays whatever follows it,
// and a complete one gives way to b.
std::int32_t worst(std::int32_t a, std::int32_t b) { return a != XFER_COMPLETE ? a : b; }

// One transfer through a fresh cable: the sender's pattern against the
// receiver's name. False when the cable cannot be opened.
bool run_pair(const Options& o, const std::string& pattern, const std::string& receive_name, bool live, Totals& t,
              std::string& error) {
    const std::string settings = o.line_model.settings();
    const std::int32_t rc = dl_open_null_modem(kSenderPort, kReceiverPort, settings.empty() ? nullptr : settings.c_str());
    if (rc != DL_OK) {
        error = rc == DL_ESETTINGS ? "the line model '" + settings + "' is refused" : "cannot open the null-modem cable";
        return false;
    }
    // A directory is not a file; a single file's name is one from the start.
    const std::string receive_initial = !receive_name.empty() && receive_name.back() == '/' ? receive_name : "";
    Progress progress(stderr, live, o.quiet, {{"send", pattern}, {"recv", receive_initial}});
    const TransferEnd tx{kSenderPort, XFER_SEND, o.protocol, pattern, 0};
    const TransferEnd rx{kReceiverPort, XFER_RECEIVE, o.protocol, receive_name, 1};
    register_end(tx, &progress);
    register_end(rx, &progress);
    watch_port(kSenderPort);
    watch_port(kReceiverPort);
    // Both start as failures, so an end counts as complete only when run_end says so.
    std::int32_t sent = XFER_LINE_FAILURE;
    std::int32_t received = XFER_LINE_FAILURE;
    {
        // The inner block ends the watch only after the receiver has been joined, so a cancel
        // request still reaches both ends while either is running.
        CancelWatch watch;
        // The receiver needs a thread of its own because both ends must run at once to answer each
        // other. It writes received and the sender writes sent; neither is read by the other
        // thread before the join.
        std::thread receiver([&] {
            received = run_end(rx);
            progress.end(1, received);
        });
        sent = run_end(tx);
        progress.end(0, sent);
        receiver.join();
    }
    // The ports leave the cancel watch before they are closed below.
    unwatch_ports();
    progress.close();
    DlLineCounts counts{};
    // The counts are read while the cable is still open and added to the caller's totals, which
    // start at zero.
    if (dl_line_counts(kSenderPort, &counts) == DL_OK) {
        t.line.bytes_carried += counts.bytes_carried;
        t.line.bits_flipped += counts.bits_flipped;
        t.line.bytes_damaged += counts.bytes_damaged;
        t.line.bytes_dropped += counts.bytes_dropped;
    }
    dl_close(kSenderPort);
    dl_close(kReceiverPort);
    // Index 0 is the sender and 1 the receiver, matching the order given to Progress and the last
    // field of each TransferEnd.
    const SideTotals s = progress.totals(0);
    const SideTotals r = progress.totals(1);
    // A file an end reported lost is a file error of that end, whatever the
    // batch ended with.
    const auto report = [](const SideTotals& totals, bool receiving, std::int32_t& status) {
        const FileReport files = report_files(totals, receiving);
        const std::string label = receiving ? "recv " : "send ";
        for (const std::string& note : files.notes) message(label + note);
        for (const std::string& lost : files.lost) message(label + lost);
        // Only a complete status is replaced, so a more specific failure from run_end survives.
        if (status == XFER_COMPLETE && !files.lost.empty()) status = XFER_FILE_ERROR;
    };
    report(s, false, sent);
    report(r, true, received);
    t.sender_status = worst(t.sender_status, sent);
    t.receiver_status = worst(t.receiver_status, received);
    t.sender_errors += s.errors();
    t.receiver_errors += r.errors();
    t.sender_recoveries += s.recoveries();
    t.receiver_recoveries += r.recoveries();
    t.received.insert(t.received.end(), r.files.begin(), r.files.end());
    return true;
}

// The received record that stands for a sent name: the same name, or the
// unique variant the receiver made of it.
const FileRecord* record_for(const std::vector<FileRecord>& received, const std::string& name) {
    // An exact match returns at once, even when a variant came earlier in the list; the first
    // variant is used only if no exact match turns up.
    const FileRecord* variant = nullptr;
    for (const FileRecord& f : received) {
        const std::string r = display_name(f.name.c_str());
        if (r == name) return &f;
        // A variant has the same length and differs only in its last character, which is one of
        // the listed marks: for "data.bin", "data.bi#" matches, but "data.bi1" and "data.bin#"
        // don't.
        if (variant == nullptr && r.size() == name.size() && !r.empty() &&
            r.compare(0, r.size() - 1, name, 0, name.size() - 1) == 0 && std::strchr("#$%^&()_-{}", r.back()) != nullptr)
            variant = &f;
    }
    return variant;
}

// When the path cannot be resolved it is returned as given, and the caller gets no sign of the
// failure.
std::string absolute(const std::string& path) {
    const std::string resolved = host::resolved_path(path);
    return resolved.empty() ? path : resolved;
}

}  // namespace

int run_loop(const Options& o) {
    std::string error;
    std::vector<std::string> sources;
    std::string destination;
    std::string sample;
    if (o.operands.empty()) {
        sample = make_private_directory("rurida-loop-");
        // An empty name means the directory was not made, so errno is taken before another call
        // can change it.
        int failed = sample.empty() ? errno : host::make_directory(sample + "/files", true);
        if (failed == 0) failed = host::make_directory(sample + "/received", true);
        if (failed != 0) {
            message(std::string("cannot make the sample set: ") + std::strerror(failed));
            if (!sample.empty()) remove_tree(sample);
            return XFER_FILE_ERROR;
        }
        sources = make_sample_set(sample + "/files", error);
        if (sources.empty()) {
            message(error);
            remove_tree(sample);
            return XFER_FILE_ERROR;
        }
        destination = sample + "/received";
    } else {
        // The last operand is the destination and the ones before it are sources.
        sources.assign(o.operands.begin(), o.operands.end() - 1);
        destination = o.operands.back();
        const host::Entry entry = host::look(destination, true);
        if (entry.kind == host::Kind::missing) {
            // Only a path that doesn't exist is created, and only its last component; other
            // errors, such as a denied search, are reported as they are.
            const int failed = entry.error != ENOENT ? entry.error : host::make_directory(destination, false);
            if (failed != 0) {
                message("cannot use " + shown(destination) + " as DESTDIR: " + std::strerror(failed));
                return XFER_FILE_ERROR;
            }
        } else if (entry.kind != host::Kind::directory) {
            message("loop: DESTDIR " + shown(destination) + " is not a directory");
            return 64;
        }
    }
    // Removes the sample set on each return from here on. It is declared before the links and the
    // workspace, so it is destroyed after them. With operands given, sample is empty and nothing
    // of the user's is removed.
    struct SampleCleanup {
        std::string path;
        bool keep;
        ~SampleCleanup() {
            if (!path.empty() && !keep) remove_tree(path);
        }
    } sample_cleanup{sample, o.keep};

    std::vector<std::string> problems;
    std::unique_ptr<LinkDirectory> links = LinkDirectory::create(sources, kMaxLoopName, problems, error);
    if (!links) {
        message(error);
        return XFER_FILE_ERROR;
    }
    // Refused files don't stop the run: the rest are sent, and the last return turns an otherwise
    // good result into a file error.
    for (const std::string& p : problems) message("cannot send " + p);
    if (links->names().empty()) {
        message("nothing to send");
        return XFER_FILE_ERROR;
    }
    Workspace work;
    // The destination is made absolute because the ends run from inside the workspace, where a
    // relative path would mean another place.
    if (!work.create(absolute(destination), error)) {
        message(error);
        return XFER_FILE_ERROR;
    }
    // The second-signal handler reads this list through a pointer, so it must stay unchanged and
    // alive until set_emergency_cleanup(nullptr) is called, as it is on each return below. The
    // workspace's paths come before those of the links.
    std::vector<std::string> emergency = links->removal_paths();
    emergency.insert(emergency.begin(), work.removal_paths().begin(), work.removal_paths().end());
    set_emergency_cleanup(&emergency);

    apply_defaults(o);
    host::WorkingDirectory home;
    if (const int failed = home.enter(work.path()); failed != 0) {
        message("cannot enter " + shown(work.path()) + ": " + std::strerror(failed));
        set_emergency_cleanup(nullptr);
        return XFER_FILE_ERROR;
    }
    const bool live = host::stderr_is_terminal();
    const bool batch = is_batch_protocol(o.protocol);
    Totals totals;
    const auto started = std::chrono::steady_clock::now();
    bool cable = true;
    if (batch) {
        // The empty name asks for the destination directory itself, since a batch protocol carries
        // the file names. One pattern then covers all the links.
        cable = work.point_sender_at(links->path()) && run_pair(o, work.sender_pattern(), work.received(""), live, totals, error);
    } else {
        // One file per transfer: each gets a directory of its own, so the pattern selects it alone.
        for (std::size_t i = 0; i < links->sources().size() && cable && !cancel_requested(); ++i) {
            std::vector<std::string> unused;
            std::unique_ptr<LinkDirectory> one = LinkDirectory::create({links->sources()[i]}, kMaxLoopName, unused, error);
            if (!one || one->names().empty() || !work.point_sender_at(one->path())) {
                cable = false;
                break;
            }
            // The link carries the name the user gave, not that of a link's target.
            const std::string link = one->path() + "/" + one->names()[0];
            const std::string wanted = one->path() + "/" + links->names()[i];
            if (link != wanted) (void)host::rename_replacing(link, wanted);
            Totals t;
            cable = run_pair(o, work.sender_pattern(), work.received(links->names()[i]), live, t, error);
            // An empty file may leave the receiver with no record, or with one of zero bytes. Both
            // ends must have completed, or a failed transfer would be taken for an empty file.
            if (cable && t.sender_status == XFER_COMPLETE && t.receiver_status == XFER_COMPLETE &&
                (t.received.empty() || t.received.back().bytes == 0)) {
                const std::string note = settle_empty_transfer(work.received(links->names()[i]), o.existing);
                if (!note.empty()) message(note);
                // The added record lets record_for find this file, so it is verified like the
                // others.
                if (t.received.empty()) {
                    FileRecord empty;
                    empty.name = work.received(links->names()[i]);
                    t.received.push_back(empty);
                }
            }
            totals.sender_status = worst(totals.sender_status, t.sender_status);
            totals.receiver_status = worst(totals.receiver_status, t.receiver_status);
            totals.sender_errors += t.sender_errors;
            totals.receiver_errors += t.receiver_errors;
            totals.sender_recoveries += t.sender_recoveries;
            totals.receiver_recoveries += t.receiver_recoveries;
            totals.line.bytes_carried += t.line.bytes_carried;
            totals.line.bits_flipped += t.line.bits_flipped;
            totals.line.bytes_damaged += t.line.bytes_damaged;
            totals.line.bytes_dropped += t.line.bytes_dropped;
            totals.received.insert(totals.received.end(), t.received.begin(), t.received.end());
            // The break comes after the sums, so the failing file still counts. Files not tried
            // get no record.
            if (t.sender_status != XFER_COMPLETE || t.receiver_status != XFER_COMPLETE) break;
        }
    }
    // The clock stops before verification, so the reported rate covers the transfers and their
    // preparation only.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // This must come before verification: destination may be a relative path, which holds only
    // from the original directory.
    home.leave();
    set_emergency_cleanup(nullptr);
    if (!cable) {
        // Pointing the sender at a directory can fail without filling error, hence the general
        // text.
        message(error.empty() ? "cannot prepare the transfer" : error);
        return XFER_LINE_FAILURE;
    }

    // Verification of every source against what arrived.
    const bool status_ok = totals.sender_status == XFER_COMPLETE && totals.receiver_status == XFER_COMPLETE;
    // With skip or resume, an existing file may rightly be left alone or come out short, so those
    // verdicts don't fail the run.
    const bool missing_expected = o.existing == Existing::skip || o.existing == Existing::resume;
    int identical = 0, padded = 0, incomplete = 0, missing = 0, damaged = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < links->names().size(); ++i) {
        const std::string& name = links->names()[i];
        const FileRecord* r = record_for(totals.received, name);
        Verification v;
        std::string received_path = destination + "/" + name;
        if (r != nullptr) {
            received_path = destination + "/" + display_name(r->name.c_str());
            v = verify_file(links->sources()[i], received_path, !batch);
            // Only bytes carried this time count: a file resumed at 600 and ending at 1000 adds
            // 400. A record that ends at or before its start adds nothing.
            bytes += r->bytes > r->start ? r->bytes - r->start : 0;
        }
        switch (v.verdict) {
        case Verdict::identical: ++identical; break;
        case Verdict::padded: ++padded; break;
        case Verdict::incomplete: ++incomplete; break;
        case Verdict::missing: ++missing; break;
        case Verdict::damaged: ++damaged; break;
        }
        // Damage is bad whatever else happened. An incomplete or missing file is bad only if both
        // ends claimed success; after a failed transfer it is the expected result, and the status
        // tells the story.
        const bool bad = v.verdict == Verdict::damaged ||
                         (status_ok && !missing_expected &&
                          (v.verdict == Verdict::incomplete || v.verdict == Verdict::missing));
        // Quiet mode still reports bad files, but drops the milder notes.
        if (bad || (!o.quiet && v.verdict != Verdict::identical && v.verdict != Verdict::padded)) {
            std::string text = shown(name) + ": " + verdict_text(v.verdict);
            if (v.verdict == Verdict::damaged && v.first_difference >= 0)
                text += " (first difference at byte " + std::to_string(v.first_difference) + " of " + shown(received_path) + ")";
            message(text);
        }
    }

    if (!o.quiet) {
        // A run too short to measure gives a rate of 0 instead of a division by zero.
        const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
        std::fprintf(stderr, "loop: %s, %zu file%s, %s in %.2f s, %s/s", protocol_name(o.protocol), links->names().size(),
                     links->names().size() == 1 ? "" : "s", human_bytes(static_cast<double>(bytes)).c_str(), seconds,
                     human_bytes(rate).c_str());
        if (!o.line_model.rate.empty()) {
            // With a line rate of 11520 and 5760 bytes/s achieved, this prints 50.0%.
            std::fprintf(stderr, ", %.1f%% of the line's %s bytes/s", 100.0 * rate / std::stod(o.line_model.rate),
                         o.line_model.rate.c_str());
        }
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "  sender:   %s, %d error%s, recovered %d time%s\n",
                     status_text(totals.sender_status), totals.sender_errors, totals.sender_errors == 1 ? "" : "s",
                     totals.sender_recoveries, totals.sender_recoveries == 1 ? "" : "s");
        std::fprintf(stderr, "  receiver: %s, %d error%s, recovered %d time%s\n",
                     status_text(totals.receiver_status), totals.receiver_errors, totals.receiver_errors == 1 ? "" : "s",
                     totals.receiver_recoveries, totals.receiver_recoveries == 1 ? "" : "s");
        std::fprintf(stderr, "  line:     %s%llu bytes carried, %llu bits flipped in %llu bytes, %llu bytes dropped\n",
                     o.line_model.empty() ? "perfect, " : (o.line_model.settings() + ", ").c_str(),
                     static_cast<unsigned long long>(totals.line.bytes_carried),
                     static_cast<unsigned long long>(totals.line.bits_flipped),
                     static_cast<unsigned long long>(totals.line.bytes_damaged),
                     static_cast<unsigned long long>(totals.line.bytes_dropped));
        // Padded files count as identical too: 3 exact and 2 padded print "5 identical (2 with
        // block padding)".
        std::fprintf(stderr, "  verified: %d identical", identical + padded);
        if (padded > 0) std::fprintf(stderr, " (%d with block padding)", padded);
        if (incomplete > 0) std::fprintf(stderr, ", %d incomplete", incomplete);
        if (missing > 0) std::fprintf(stderr, ", %d not received", missing);
        if (damaged > 0) std::fprintf(stderr, ", %d DAMAGED", damaged);
        std::fprintf(stderr, "\n");
        if (!sample.empty() && o.keep) std::fprintf(stderr, "  sample set kept in %s\n", shown(sample).c_str());
        if (sample.empty()) std::fprintf(stderr, "  received into %s\n", shown(destination).c_str());
    }
    // Damage outranks a failed transfer, which outranks missing or incomplete files; files refused
    // before sending come last.
    if (damaged > 0) return kVerificationFailed;
    if (!status_ok) {
        // When both ends failed, the receiver's status is the one returned.
        const std::int32_t status = worst(totals.receiver_status, totals.sender_status);
        message(std::string("transfer ended: ") + status_text(status));
        return status;
    }
    if (!missing_expected && (incomplete > 0 || missing > 0)) return kVerificationFailed;
    return problems.empty() ? XFER_COMPLETE : XFER_FILE_ERROR;
}

}  // namespace rurida::tool
