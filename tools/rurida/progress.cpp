#include "progress.h"

#include <cmath>
#include <cstring>

#include "host.h"
#include "shown_name.h"

namespace rurida::tool {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string clock_text(double seconds) {
    if (seconds < 0 || !std::isfinite(seconds)) return "--:--";
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

}  // namespace

std::string human_bytes(double bytes) {
    char buf[32];
    if (bytes < 1024) {
        std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024);
    } else if (bytes < 1024.0 * 1024 * 1024) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    }
    return buf;
}

std::string display_name(const char* path) {
    const std::string p = path;
    const auto slash = host::last_separator(p);
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::int64_t SideTotals::bytes_moved() const {
    std::int64_t n = 0;
    for (const FileRecord& f : files) n += f.bytes > f.start ? f.bytes - f.start : 0;
    return n;
}

std::int32_t SideTotals::recoveries() const {
    std::int32_t n = 0;
    for (const FileRecord& f : files) n += f.recoveries;
    return n;
}

std::int32_t SideTotals::errors() const {
    std::int32_t n = 0;
    for (const FileRecord& f : files) n += f.errors;
    return n;
}

Progress::Progress(std::FILE* out, bool live, bool quiet, std::vector<End> ends, bool defer)
    : out_(out), live_(live && !quiet && !defer), quiet_(quiet), defer_(defer) {
    for (End& e : ends) {
        Side s;
        s.label = std::move(e.label);
        s.initial_name = std::move(e.initial_name);
        sides_.push_back(std::move(s));
    }
}

bool FileRecord::lost() const {
    if (outcome == XF_OUTCOME_REFUSED || outcome == XF_OUTCOME_SHORT || name_lost) return true;
    // A file the library said nothing about is judged by its length.
    return outcome == XF_OUTCOME_NONE && size > 0 && bytes < size;
}

std::string shown_file_name(const FileRecord& f) {
    const bool sent = f.cut || f.outcome == XF_OUTCOME_REFUSED || f.outcome == XF_OUTCOME_SKIPPED;
    return shown(sent && !f.sent_name.empty() ? f.sent_name : display_name(f.name.c_str()));
}

FileReport report_files(const SideTotals& totals, bool receiving) {
    FileReport r;
    for (const FileRecord& f : totals.files) {
        const std::string name = shown_file_name(f);
        if (f.outcome == XF_OUTCOME_SKIPPED) {
            r.notes.push_back(name + ": skipped: " + (f.reason.empty() ? "passed over" : f.reason));
        } else if (f.outcome == XF_OUTCOME_REFUSED) {
            r.lost.push_back(name + (receiving ? ": refused: " : ": not delivered: ") +
                             (f.reason.empty() ? "the file could not be stored" : f.reason));
        } else if (f.name_lost) {
            r.lost.push_back(f.reason);
        } else if (f.lost()) {
            std::string text = name + ": incomplete: " + std::to_string(f.bytes) + " of " + std::to_string(f.size) +
                               (receiving ? " bytes arrived" : " bytes sent");
            if (!f.reason.empty()) text += " (" + f.reason + ")";
            r.lost.push_back(text);
        } else if (!f.reason.empty()) {
            r.notes.push_back(f.reason);
        }
    }
    return r;
}

namespace {

// The block names another file than the record: the whole names sent differ
// (or the record has none).
bool current_sent_differs(const FileRecord* current, const XferControlBlock& b) {
    if (current == nullptr || current->sent_name.empty()) return true;
    return current->sent_name != std::string(b.received_name, strnlen(b.received_name, XFER_NAME_MAX + 1));
}

}  // namespace

void Progress::start_file(Side& s, const std::string& name) {
    if (s.has_file) finish_file(s);
    FileRecord f;
    f.name = name;
    s.totals.files.push_back(f);
    s.has_file = true;
    s.file_started = std::chrono::steady_clock::now();
}

bool Progress::update(int side, const XferControlBlock& b, std::int32_t name_changed, std::int32_t rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    Side& s = sides_.at(static_cast<std::size_t>(side));
    s.receiving = b.state < 40;
    const std::string name(b.file_name, strnlen(b.file_name, sizeof b.file_name));
    const std::int64_t size = s.receiving ? b.file_length : static_cast<std::int64_t>(b.search.found_size);
    const std::uint8_t outcome = b.file_outcome;
    const std::uint8_t last_outcome = s.last_outcome;
    s.last_outcome = outcome;
    FileRecord* current = s.has_file ? &s.totals.files.back() : nullptr;
    // A sender whose pattern is exhausted clears the name and its counters:
    // they do not belong to the last file.
    if (name_changed != 0 && (name.empty() || name == s.initial_name)) {
        if (current == nullptr || current->outcome != XF_OUTCOME_NONE || outcome == XF_OUTCOME_NONE) return false;
        current->outcome = outcome;
        return true;
    }
    if (name_changed != 0) {
        // A receiver that renames the file it is about to create (a unique
        // name changes the last character, a stand-in its digit) is still on
        // the same file: nothing has moved, and the name sent is the same.
        const bool unmoved = current != nullptr && s.receiving && current->outcome == XF_OUTCOME_NONE &&
                             current->bytes == current->start && current->size == size;
        const bool same_sent = b.received_name != nullptr && !current_sent_differs(current, b);
        const bool renamed = unmoved && (same_sent || (current->name.size() == name.size() &&
                                                       std::strchr("#$%^&()_-{}", name.back()) != nullptr &&
                                                       current->name.compare(0, name.size() - 1, name, 0,
                                                                             name.size() - 1) == 0));
        if (renamed) {
            current->name = name;
        } else {
            start_file(s, name);
        }
    } else if (current != nullptr && current->outcome != XF_OUTCOME_NONE && !name.empty() &&
               last_outcome != XF_OUTCOME_NONE && outcome != last_outcome) {
        // The outcome went back to none, or changed, under the same path:
        // the next file of the batch has the name of the last one (a
        // stand-in used again, or a name sent twice).
        start_file(s, name);
    }
    if (!s.has_file) return false;
    FileRecord& f = s.totals.files.back();
    // An ended file keeps what it reached: the counters that follow belong
    // to the next file.
    if (f.outcome != XF_OUTCOME_NONE) return false;
    if (b.error_count > f.errors) {
        f.errors = b.error_count;
        f.error_pending = true;
    } else if (f.error_pending && b.byte_count > f.bytes) {
        ++f.recoveries;
        f.error_pending = false;
    }
    f.bytes = b.byte_count;
    f.start = b.start_offset;
    f.size = size;
    if (s.receiving) {
        f.cut = (b.flags & XF_NAME_CUT) != 0;
        if (b.received_name != nullptr) f.sent_name.assign(b.received_name, strnlen(b.received_name, XFER_NAME_MAX + 1));
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.file_started).count();
    s.rate = rate;
    f.outcome = outcome;
    redraw(outcome != XF_OUTCOME_NONE);
    return outcome != XF_OUTCOME_NONE;
}

void Progress::settle(int side, const std::string& path, bool skipped, const std::string& reason, bool name_lost) {
    std::lock_guard<std::mutex> lock(mutex_);
    Side& s = sides_.at(static_cast<std::size_t>(side));
    if (!s.has_file) return;
    FileRecord& f = s.totals.files.back();
    if (!path.empty()) f.name = path;
    if (skipped) f.outcome = XF_OUTCOME_SKIPPED;
    f.reason = reason;
    f.name_lost = name_lost;
}

void Progress::end(int side, std::int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    Side& s = sides_.at(static_cast<std::size_t>(side));
    if (s.has_file) finish_file(s);
    s.totals.last_status = status;
    redraw(true);
}

void Progress::finish_file(Side& s) {
    FileRecord& f = s.totals.files.back();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.file_started).count();
    s.has_file = false;
    if (!quiet_) pending_.push_back(final_text(s, f));
}

std::string Progress::live_text(const Side& s) const {
    const FileRecord& f = s.totals.files.back();
    std::string t = s.label.empty() ? "" : s.label + " ";
    t += shown_file_name(f);
    t += "  " + human_bytes(static_cast<double>(f.bytes));
    if (f.size > 0) {
        char pct[16];
        std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(std::min<std::int64_t>(100, f.bytes * 100 / f.size)));
        t += " of " + human_bytes(static_cast<double>(f.size)) + pct;
    }
    t += "  " + human_bytes(s.rate) + "/s";
    if (s.rate > 0 && f.size > f.bytes) t += "  " + clock_text(static_cast<double>(f.size - f.bytes) / s.rate) + " left";
    if (f.errors > 0) t += "  errors " + std::to_string(f.errors);
    return t;
}

std::string Progress::final_text(const Side& s, const FileRecord& f) const {
    std::string t = s.label.empty() ? "" : s.label + " ";
    t += shown_file_name(f);
    t += "  " + std::to_string(f.bytes) + " bytes";
    if (f.start > 0) t += " (from " + std::to_string(f.start) + ")";
    char tail[96];
    const double moved = static_cast<double>(f.bytes - f.start);
    std::snprintf(tail, sizeof tail, "  %.1f s  %s/s", f.seconds,
                  human_bytes(f.seconds > 0 ? moved / f.seconds : 0).c_str());
    t += tail;
    t += "  errors " + std::to_string(f.errors);
    if (f.outcome == XF_OUTCOME_DONE) {
        t += "  complete";
    } else if (f.outcome == XF_OUTCOME_SKIPPED) {
        t += "  skipped";
    } else if (f.outcome == XF_OUTCOME_REFUSED) {
        t += s.receiving ? "  refused" : "  refused by the receiver";
    } else if (f.outcome == XF_OUTCOME_SHORT || f.lost()) {
        t += "  incomplete (" + std::to_string(f.size) + " announced)";
    }
    return t;
}

void Progress::redraw(bool force) {
    if (defer_) return;
    if (!live_) {
        for (const std::string& line : pending_) emit(line + "\n");
        pending_.clear();
        std::fflush(out_);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && pending_.empty() && drawn_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    const std::size_t width = host::terminal_width(out_) - 1;
    std::string text;
    for (const std::string& line : pending_) text += line + "\n";
    pending_.clear();
    int lines = 0;
    for (const Side& s : sides_) {
        if (!s.has_file) continue;
        std::string l = live_text(s);
        if (l.size() > width) l.resize(width);
        text += l + "\n";
        ++lines;
    }
    drawn_ = true;
    host::draw_live(out_, text, lines);
}

void Progress::emit(const std::string& text) { std::fwrite(text.data(), 1, text.size(), out_); }

void Progress::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Side& s : sides_) {
        if (s.has_file) finish_file(s);
    }
    defer_ = false;
    redraw(true);
    if (live_ && drawn_) host::clear_live(out_);
}

SideTotals Progress::totals(int side) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sides_.at(static_cast<std::size_t>(side)).totals;
}

}  // namespace rurida::tool
