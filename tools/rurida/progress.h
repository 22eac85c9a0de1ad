// Progress of one or two transfer ends on standard error: on a terminal a
// live line per end, redrawn at most ten times a second, and a final line per
// file; otherwise only the final line per file. Thread-safe: the loop mode
// reports from two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "rurida32.h"

namespace rurida::tool {

struct FileRecord {
    std::string name;        // as the block holds it (path for the receiver); where it was stored
    std::string sent_name;   // receiving: the whole name sent (the last component), when the block has it
    bool cut = false;        // receiving: the block's path holds a stand-in for sent_name
    std::int64_t bytes = 0;  // position reached
    std::int64_t start = 0;  // position it started from (resumed files)
    std::int64_t size = 0;   // announced or found size, 0 when unknown
    std::int32_t errors = 0;
    std::int32_t recoveries = 0;  // times the data went on after errors
    bool error_pending = false;   // errors seen, no data since
    double seconds = 0;
    std::uint8_t outcome = XF_OUTCOME_NONE;  // what became of the file, once it ended
    std::string reason;           // why it was skipped or refused, or where it was stored
    bool name_lost = false;       // receiving: stored whole under a stand-in, the name sent unknown
    // Refused or short on receive, not delivered on send: the batch lost it.
    [[nodiscard]] bool lost() const;
    [[nodiscard]] bool skipped() const { return outcome == XF_OUTCOME_SKIPPED; }
};

struct SideTotals {
    std::vector<FileRecord> files;  // in order, the last one possibly unfinished
    std::int32_t last_status = -1;
    [[nodiscard]] std::int64_t bytes_moved() const;
    [[nodiscard]] std::int32_t errors() const;
    [[nodiscard]] std::int32_t recoveries() const;
};

class Progress {
public:
    struct End {
        std::string label;         // "" for a single end
        std::string initial_name;  // the pattern or directory the transfer started with: not a file
    };
    // With `defer` nothing is written before close(): the line is the
    // terminal that standard error shows, and text there would join the
    // protocol's bytes.
    Progress(std::FILE* out, bool live, bool quiet, std::vector<End> ends, bool defer = false);

    // From the progress callback of end `side`. True when this report is
    // the first to tell what became of the current file (its outcome).
    bool update(int side, const XferControlBlock& b, std::int32_t name_changed, std::int32_t rate);
    // What the command made of the current file after its outcome: where it
    // is now, skipped after all, and why.
    // `name_lost`: the file is not stored under the name it was sent with,
    // and that name is not known: the batch lost it as that file.
    void settle(int side, const std::string& path, bool skipped, const std::string& reason, bool name_lost = false);
    // The transfer of end `side` ended with this status: its last file is final.
    void end(int side, std::int32_t status);
    // Clears the live lines.
    void close();

    [[nodiscard]] SideTotals totals(int side);

private:
    struct Side {
        std::string label;
        std::string initial_name;
        SideTotals totals;
        bool has_file = false;
        std::int32_t rate = 0;
        bool receiving = false;
        std::chrono::steady_clock::time_point file_started;
        std::uint8_t last_outcome = XF_OUTCOME_NONE;  // in the last report
    };
    void start_file(Side& s, const std::string& name);
    void finish_file(Side& s);
    [[nodiscard]] std::string live_text(const Side& s) const;
    [[nodiscard]] std::string final_text(const Side& s, const FileRecord& f) const;
    void redraw(bool force);
    void emit(const std::string& text);

    std::mutex mutex_;
    std::FILE* out_;
    bool live_;
    bool quiet_;
    bool defer_;
    std::vector<Side> sides_;
    std::vector<std::string> pending_;  // final lines not yet written
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

// What the user must hear about the files of one end once it is over.
struct FileReport {
    std::vector<std::string> lost;   // not stored (receiving) or not delivered (sending), with the reason
    std::vector<std::string> notes;  // skipped on purpose, or stored under another name
};
[[nodiscard]] FileReport report_files(const SideTotals& totals, bool receiving);

// "12.3 KiB", "1.0 MiB", "512 B".
[[nodiscard]] std::string human_bytes(double bytes);
// The name part of a path.
[[nodiscard]] std::string display_name(const char* path);
// The file's name as the user knows it, escaped for printing: the name sent
// when a stand-in holds it or when the file was not stored (a unique name
// made for a refused file means nothing to the user), otherwise the name
// it was stored under.
[[nodiscard]] std::string shown_file_name(const FileRecord& f);

}  // namespace rurida::tool
