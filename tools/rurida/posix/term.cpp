#include "term.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "after_cancel.h"
#include "cancel.h"
#include "line_mode.h"
#include "lines.h"
#include "link_directory.h"
#include "rurida32.h"
#include "shown_name.h"
#include "term_autostart.h"
#include "term_keyboard.h"
#include "term_pty.h"
#include "term_relay.h"
#include "term_transfer.h"
#include "terminal.h"
#include "zedive32.h"

namespace rurida::tool {

namespace {

constexpr std::int32_t kTermPort = 1;
// The most the session takes from the line at once for the screen.
constexpr std::int32_t kScreenChunk = 4096;

// The cancel sequence, as the library sends it.
constexpr std::uint8_t kCancel[10] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

volatile sig_atomic_t g_resized = 0;
void on_resize(int) { g_resized = 1; }

// A note from the command on its own line; the terminal is raw, so lines end in CR LF.
void say(const std::string& text) { show_on_screen("\r\n[rurida] " + text + "\r\n"); }
// The same at the start of a line (after a prompt).
void tell(const std::string& text) { show_on_screen("[rurida] " + text + "\r\n"); }

std::string key_name(unsigned char key) {
    std::string s = "Ctrl-";
    s += static_cast<char>(key | 0x40);
    return s;
}

std::string keys_help(unsigned char prefix, bool device) {
    const std::string p = key_name(prefix);
    std::string t = "key commands, " + p + " then:\r\n"
                    "  s  send files            r  receive files\r\n";
    if (device) t += "  b  send a break\r\n";
    t += "  q  quit                  ?  this help\r\n"
         "  " + p + "  send " + p + " itself\r\n"
         "during a transfer: Ctrl-C or " + p + " c cancels it\r\n";
    return t;
}

// The protocol asked for, "" meaning the default; nullopt for a name that is none.
std::optional<std::int32_t> chosen_protocol(const std::string& answer) {
    const std::string::size_type a = answer.find_first_not_of(' ');
    if (a == std::string::npos) return XFER_PROTO_ZMODEM;
    const std::string name = answer.substr(a, answer.find_last_not_of(' ') - a + 1);
    return protocol_number(name);
}

// The files the user named, expanded as a shell would (~, wildcards,
// quotes), without running anything.
bool expand_paths(const std::string& text, std::vector<std::string>& paths, std::string& error) {
    wordexp_t w{};
    const int rc = ::wordexp(text.c_str(), &w, WRDE_NOCMD);
    if (rc != 0) {
        error = rc == WRDE_CMDSUB ? "command substitution is not run here" : "cannot read the file names";
        if (rc == WRDE_NOSPACE) ::wordfree(&w);
        return false;
    }
    for (std::size_t i = 0; i < w.we_wordc; ++i) paths.emplace_back(w.we_wordv[i]);
    ::wordfree(&w);
    return true;
}

class Session {
public:
    Session(const Options& o, Line& line, Keyboard& keys, const PtyChild* child, PtyRelay* relay)
        : o_(o), line_(line), keys_(keys), child_(child), relay_(relay) {}

    // Runs until the user quits, the line hangs up or a signal asks us to leave.
    void run();
    [[nodiscard]] const std::string& ending() const { return ending_; }

private:
    // What the line holds goes to the screen until a header starts a transfer.
    [[nodiscard]] bool pass_line_to_screen();
    // Bytes from the line: to the screen, or the start of a transfer.
    void take_from_line(const std::uint8_t* bytes, std::size_t n);
    void take_from_line(const std::string& bytes) {
        if (!bytes.empty()) take_from_line(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // After the user cancelled a receive: what the line brings passes the
    // sender's late blocks or stream, which may call for the cancel once more.
    void follow_cancel();
    // A ZMODEM receive into `directory`.
    void receive_zmodem(const std::string& directory);
    // Reads away what the line holds until it is quiet.
    void drop_pending_input();
    void command(int key);
    void send_files(bool remote_waits);
    void receive_files();
    // Asks until the answer names a protocol (empty: zmodem); none when the
    // user cancels the prompt.
    [[nodiscard]] std::optional<std::int32_t> ask_protocol(const char* verb);
    void send_break();
    [[nodiscard]] TransferRequest request(std::int32_t direction, std::int32_t protocol) const;

    const Options& o_;
    Line& line_;
    Keyboard& keys_;
    const PtyChild* child_;
    PtyRelay* relay_;
    AutostartDetector detector_;
    std::optional<AfterCancel> after_cancel_;
    std::string ending_;
    bool quit_ = false;
};

void Session::run() {
    while (!quit_) {
        if (cancel_requested()) {
            ending_ = "signal";
            return;
        }
        if (g_resized != 0) {
            g_resized = 0;
            if (child_ != nullptr) child_->resize_from(0);
        }
        if (const int key = keys_.take_command(); key != 0) {
            command(key);
            continue;
        }
        if (!pass_line_to_screen()) {
            ending_ = "hang-up";
            return;
        }
        LinkStatus s{};
        (void)dl_wait(kTermPort, 1);
        if (after_cancel_) follow_cancel();
        // Nothing followed what may have begun a header: it was text.
        if (detector_.holding() && dl_status(kTermPort, &s) == DL_OK && s.words[DL_STATUS_RX_WAITING] == 0) {
            show_on_screen(detector_.release());
        }
        if (keys_.line_failed()) {
            ending_ = "hang-up";
            return;
        }
    }
}

bool Session::pass_line_to_screen() {
    for (;;) {
        LinkStatus s{};
        const std::int32_t rc = dl_status(kTermPort, &s);
        if (rc == DL_EHUNGUP || rc == DL_EDEVICE) return false;
        const std::int32_t waiting = static_cast<std::int32_t>(s.words[DL_STATUS_RX_WAITING]);
        if (waiting == 0) return true;
        std::uint8_t buffer[kScreenChunk];
        const std::int32_t n = waiting < kScreenChunk ? waiting : kScreenChunk;
        if (dl_read(kTermPort, n, buffer) != DL_OK) return true;
        if (after_cancel_) {
            take_from_line(after_cancel_->feed(buffer, static_cast<std::size_t>(n), now_ms()));
        } else {
            take_from_line(buffer, static_cast<std::size_t>(n));
        }
    }
}

void Session::follow_cancel() {
    const std::int64_t now = now_ms();
    const std::string released = after_cancel_->release_if_quiet(now);
    if (after_cancel_->cancel_due(now)) (void)dl_write(kTermPort, sizeof kCancel, kCancel);
    if (!after_cancel_->watching(now)) {
        // Told before the remote side's output that follows the stream.
        if (const std::size_t n = after_cancel_->dropped(); n != 0) {
            tell("dropped " + std::to_string(n) + " bytes the sender sent before it took the cancel");
        }
        after_cancel_.reset();
    }
    // What was held may begin a transfer, which ends the watch.
    take_from_line(released);
}

void Session::take_from_line(const std::uint8_t* bytes, std::size_t n) {
    if (!o_.autostart) {
        show_on_screen(std::string(reinterpret_cast<const char*>(bytes), n));
        return;
    }
    while (n > 0) {
        const AutostartDetector::Result r = detector_.feed(bytes, n);
        show_on_screen(r.shown);
        bytes += r.used;
        n -= r.used;
        // The rest of the read (the header's tail) is left to the transfer,
        // which drops it as it starts: the header itself need not reach it.
        // The receiver opens with its own ZRINIT, which a waiting sender
        // takes as the answer to its ZRQINIT; the sender opens with
        // ZRQINIT, which a waiting receiver answers with ZRINIT again.
        if (r.found == Autostart::remote_sends) {
            say("the remote side sends (ZMODEM): receiving into " + shown(o_.download_dir));
            keys_.pause();
            receive_zmodem(o_.download_dir);
            keys_.resume();
            return;
        }
        if (r.found == Autostart::remote_receives) {
            send_files(true);
            return;
        }
    }
}

void Session::drop_pending_input() {
    // Until the line has been quiet for a tick, at most two seconds.
    for (int ticks = 0; ticks < 2 * DL_TICKS_PER_SECOND; ++ticks) {
        LinkStatus s{};
        if (dl_status(kTermPort, &s) != DL_OK) return;
        std::int32_t waiting = static_cast<std::int32_t>(s.words[DL_STATUS_RX_WAITING]);
        if (waiting == 0) {
            (void)dl_wait(kTermPort, 1);
            if (dl_status(kTermPort, &s) != DL_OK || s.words[DL_STATUS_RX_WAITING] == 0) return;
            waiting = static_cast<std::int32_t>(s.words[DL_STATUS_RX_WAITING]);
        }
        std::uint8_t buffer[kScreenChunk];
        (void)dl_read(kTermPort, waiting < kScreenChunk ? waiting : kScreenChunk, buffer);
    }
}

void Session::receive_zmodem(const std::string& directory) {
    after_cancel_.reset();
    // The receiver takes the sender's closing "OO" and leaves what follows
    // (the remote shell's prompt) in the port for the screen.
    if (relay_ != nullptr) relay_->watch_zmodem_receive();
    // Our cancel sequence went out on the user's word, or on a file or
    // protocol error of ours: the sender's stream still on the way follows.
    const std::int32_t status = run_session_transfer(request(XFER_RECEIVE, XFER_PROTO_ZMODEM), directory, {}, keys_);
    if ((status == XFER_CANCELLED && keys_.cancelled()) || status == XFER_FILE_ERROR || status == XFER_GAVE_UP) {
        after_cancel_.emplace(XFER_PROTO_ZMODEM, now_ms());
    }
    if (relay_ != nullptr) relay_->transfer_over();
}

TransferRequest Session::request(std::int32_t direction, std::int32_t protocol) const {
    TransferRequest t;
    t.options = o_;
    t.options.protocol = protocol;
    t.port = kTermPort;
    t.direction = direction;
    return t;
}

void Session::command(int key) {
    switch (key) {
    case 's': case 'S': send_files(false); break;
    case 'r': case 'R': receive_files(); break;
    case 'b': case 'B': send_break(); break;
    case 'q': case 'Q': quit_ = true; ending_ = "quit"; break;
    case '?': case 'h': case 'H':
        show_on_screen("\r\n" + keys_help(o_.prefix, o_.line.kind == LineKind::device));
        break;
    case 'c': case 'C': say("no transfer is running"); break;
    default:
        say("no key command " + shown(std::string(1, static_cast<char>(key))) + ": " + key_name(o_.prefix) +
            " ? lists them");
        break;
    }
    keys_.resume();
}

std::optional<std::int32_t> Session::ask_protocol(const char* verb) {
    const std::string question = std::string("[rurida] ") + verb + " with protocol [zmodem]: ";
    for (;;) {
        const auto answer = keys_.prompt(question);
        if (!answer) return std::nullopt;
        if (const auto p = chosen_protocol(*answer)) return p;
        show_on_screen("[rurida] protocols: zmodem ymodem ymodem-g xmodem-1k xmodem-1k-g xmodem-crc xmodem\r\n");
    }
}

void Session::send_files(bool remote_waits) {
    after_cancel_.reset();
    keys_.pause();
    std::int32_t protocol = XFER_PROTO_ZMODEM;
    if (remote_waits) {
        say("the remote side waits to receive (ZMODEM)");
    } else {
        show_on_screen("\r\n");
        const auto chosen = ask_protocol("send");
        if (!chosen) {
            keys_.resume();
            return;
        }
        protocol = *chosen;
    }
    std::vector<std::string> paths;
    for (;;) {
        const auto answer = keys_.prompt(remote_waits ? "[rurida] files to send (nothing cancels): "
                                                      : "[rurida] files to send: ");
        std::string error;
        if (!answer) break;
        if (!expand_paths(*answer, paths, error)) {
            show_on_screen("[rurida] " + error + "\r\n");
            continue;
        }
        if (!is_batch_protocol(protocol) && paths.size() > 1) {
            show_on_screen(std::string("[rurida] ") + protocol_name(protocol) + " sends one file\r\n");
            paths.clear();
            continue;
        }
        break;
    }
    if (paths.empty() && !remote_waits) {
        keys_.resume();
        return;
    }
    std::vector<std::string> problems;
    std::string error;
    // Nothing to send still runs the sender: its batch ends at once, and the
    // remote receiver leaves as after a transfer.
    std::unique_ptr<LinkDirectory> dir = LinkDirectory::create(paths, 63, problems, error);
    if (!dir) {
        tell(error);
        keys_.resume();
        return;
    }
    for (const std::string& p : problems) tell("cannot send " + p);
    if (dir->names().empty() && !remote_waits) {
        tell("nothing to send");
        keys_.resume();
        return;
    }
    if (dir->names().empty()) tell("nothing to send: ending the remote receiver");
    // What the remote side sent while the user answered goes: a receiver
    // repeats its ZRINIT meanwhile, and a sender that took each stale one
    // for an answer would end its batch twice. A block receiver's "C" or
    // NAK is its request to start, which it repeats only after 10 seconds:
    // that one stays, and the sender itself passes over what came before.
    if (protocol == XFER_PROTO_ZMODEM) drop_pending_input();
    // A remote shell starts its receiver on the "rz" the classic sender
    // puts first; a receiver already waiting needs no such word.
    if (!remote_waits) line_.announce(XFER_SEND, protocol);
    set_emergency_cleanup(&dir->removal_paths());
    const bool pause = relay_ != nullptr && protocol != XFER_PROTO_ZMODEM;
    if (pause) relay_->pause_after_answers(true);
    (void)run_session_transfer(request(XFER_SEND, protocol), dir->path(), "*", keys_);
    if (pause) relay_->pause_after_answers(false);
    set_emergency_cleanup(nullptr);
    keys_.resume();
}

void Session::receive_files() {
    after_cancel_.reset();
    keys_.pause();
    show_on_screen("\r\n");
    const auto chosen = ask_protocol("receive");
    if (!chosen) {
        keys_.resume();
        return;
    }
    const std::int32_t protocol = *chosen;
    const bool batch = is_batch_protocol(protocol);
    std::string directory = o_.download_dir;
    std::string name;
    for (;;) {
        const auto answer = keys_.prompt(batch ? "[rurida] into directory [" + shown(o_.download_dir) + "]: "
                                               : std::string("[rurida] into file: "));
        if (!answer) {
            keys_.resume();
            return;
        }
        std::vector<std::string> words;
        std::string error;
        if (!expand_paths(*answer, words, error) || words.size() > 1) {
            show_on_screen("[rurida] " + (error.empty() ? std::string("give one path") : error) + "\r\n");
            continue;
        }
        struct stat st {};
        if (batch) {
            if (!words.empty()) directory = words[0];
            if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                show_on_screen("[rurida] " + shown(directory) + " is not a directory\r\n");
                directory = o_.download_dir;
                continue;
            }
            break;
        }
        if (words.empty()) continue;
        if (::stat(words[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            show_on_screen("[rurida] " + shown(words[0]) + " is a directory; " + protocol_name(protocol) +
                 " carries no name: give a file\r\n");
            continue;
        }
        name = base_name(words[0]);
        const auto slash = words[0].rfind('/');
        directory = slash == std::string::npos ? "." : slash == 0 ? "/" : words[0].substr(0, slash);
        if (name.size() > 63) {
            show_on_screen("[rurida] the file name is longer than 63 characters\r\n");
            continue;
        }
        break;
    }
    if (protocol == XFER_PROTO_ZMODEM) {
        receive_zmodem(directory);
    } else if (run_session_transfer(request(XFER_RECEIVE, protocol), directory, name, keys_) == XFER_CANCELLED &&
               keys_.cancelled()) {
        after_cancel_.emplace(protocol, now_ms());
    }
    keys_.resume();
}

void Session::send_break() {
    if (o_.line.kind != LineKind::device) {
        say("a break goes on a serial line only");
        return;
    }
    // The port holds the device open; a second descriptor reaches the same line.
    const int fd = ::open(o_.line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::tcsendbreak(fd, 0) != 0) {
        say(std::string("cannot send a break: ") + std::strerror(errno));
    } else {
        say("break sent");
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

int run_term(const Options& o) {
    if (::isatty(0) == 0) {
        std::fprintf(stderr, "rurida: term needs a terminal to type on (standard input is none)\n");
        return kUsageError;
    }
    struct stat st {};
    if (::stat(o.download_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "rurida: --download-dir %s is not a directory\n", shown(o.download_dir).c_str());
        return kUsageError;
    }
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, nullptr);

    std::string error;
    std::unique_ptr<PtyChild> child;
    LineOptions line_options = o.line;
    std::unique_ptr<PtyRelay> relay;
    if (!o.operands.empty()) {
        child = PtyChild::start(o.operands, 0, error);
        if (child) relay = PtyRelay::start(child->master(), error);
        if (!child || !relay) {
            std::fprintf(stderr, "rurida: %s\n", error.c_str());
            return 127;
        }
        line_options.kind = LineKind::fd;
        line_options.fd = relay->line_fd();
    }
    std::unique_ptr<Line> line = Line::open(line_options, kTermPort, o.quiet, error);
    if (!line) {
        std::fprintf(stderr, "rurida: %s\n", error.c_str());
        return XFER_LINE_FAILURE;
    }

    std::string ending;
    {
        TerminalGuard local;
        (void)local.enter(0, TerminalMode::raw);
        if (!o.quiet) {
            std::string where = child ? o.operands[0] : o.line.kind == LineKind::device ? o.line.device
                                                                                         : o.line.host + ":" + o.line.service;
            show_on_screen("[rurida] connected to " + shown(where) + "; " + key_name(o.prefix) + " ? lists the key commands\r\n");
        }
        Keyboard keys(0, kTermPort, o.prefix);
        Session session(o, *line, keys, child.get(), relay.get());
        session.run();
        ending = session.ending();
    }
    // The local terminal is itself again before anything more is said.
    line.reset();
    relay.reset();
    int status = 0;
    if (child) {
        status = child->finish();
        if (ending == "hang-up") ending = "";
        if (ending == "quit") status = 0;
    }
    if (ending == "hang-up") {
        std::fprintf(stderr, "rurida: the line hung up\n");
        status = XFER_LINE_FAILURE;
    } else if (ending == "signal") {
        std::fprintf(stderr, "rurida: ended by a signal\n");
        status = XFER_CANCELLED;
    }
    return status;
}

}  // namespace rurida::tool
