#include "window_presenter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "desktop/desktop.h"
#include "shown_name.h"
#include "zedive32.h"

namespace rurida::tool {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Dialog pixels per terminal column: labels of 48 units must fit their text.
constexpr int kPixelsPerColumn = 5;
constexpr int kColumns = 52;

std::string without_mnemonic(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '&' && p[1] != '\0') {
            ++p;
            if (*p == '&') out += '&';
            else out += *p;
            continue;
        }
        out += *p;
    }
    return out;
}

std::string framed(char left, const std::string& middle, char right) {
    std::string line(1, left);
    line += middle;
    line += right;
    return line;
}

void put(std::string& row, std::size_t column, const std::string& text) {
    if (column >= row.size()) return;
    const std::size_t n = std::min(text.size(), row.size() - column);
    row.replace(column, n, text.substr(0, n));
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::vector<std::string> render_window(desktop::Handle frame, desktop::Handle dialog) {
    const std::size_t inner = kColumns - 2;
    std::vector<std::string> lines;
    std::string top = "+- " + desktop::window_text(frame) + " ";
    if (top.size() < kColumns - 1) top += std::string(kColumns - 1 - top.size(), '-');
    top += "+";
    lines.push_back(top);

    std::string menu;
    if (const desktop::MenuTemplate* m = desktop::window_menu(frame)) {
        for (std::size_t i = 0; i < m->count; ++i) {
            menu += ' ';
            menu += without_mnemonic(m->items[i].text);
            menu += ' ';
        }
    }
    menu.resize(inner, ' ');
    lines.push_back(framed('|', menu, '|'));
    lines.push_back(framed('|', std::string(inner, '-'), '|'));

    // Each distinct top edge of the controls becomes one terminal row, in order.
    std::vector<desktop::Handle> controls = desktop::child_windows(dialog);
    std::map<std::int32_t, std::string> rows;
    for (desktop::Handle c : controls) {
        const desktop::Rect r = desktop::window_rect(c);
        auto [it, inserted] = rows.try_emplace(r.y, std::string(inner, ' '));
        std::string& row = it->second;
        const std::size_t column = static_cast<std::size_t>(std::max(0, r.x / kPixelsPerColumn)) + 1;
        const std::size_t width = static_cast<std::size_t>(std::max(4, r.width / kPixelsPerColumn));
        const std::string cls = desktop::window_class_name(c);
        // The file name field holds what the peer sent.
        std::string text = shown(desktop::window_text(c));
        if (cls == "EDIT" || cls == "Edit") {
            // Show the end of a long text: the name part of a path matters most.
            const std::size_t room = width - 2;
            if (text.size() > room) text = text.substr(text.size() - room);
            text.resize(room, ' ');
            put(row, column, "[" + text + "]");
        } else if (cls == "BUTTON" || cls == "Button") {
            put(row, column, "< " + without_mnemonic(text.c_str()) + " >");
        } else {
            put(row, column, without_mnemonic(text.c_str()));
        }
    }
    std::int32_t previous = -1;
    for (const auto& [y, row] : rows) {
        // A wide gap (the button below the fields) keeps an empty row.
        if (previous >= 0 && y - previous > 40) lines.push_back(framed('|', std::string(inner, ' '), '|'));
        lines.push_back(framed('|', row, '|'));
        previous = y;
    }
    lines.push_back(framed('+', std::string(inner, '-'), '+'));
    return lines;
}

WindowPresenter::WindowPresenter(std::int32_t port, int tty) : port_(port), tty_(tty) {
    keys_.enter(tty_, TerminalMode::keys);
    // The alternate screen keeps the user's scrollback as it was.
    write_all(tty_, "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
    thread_ = std::thread([this] { run(); });
}

WindowPresenter::~WindowPresenter() {
    stop_.store(true);
    thread_.join();
    write_all(tty_, "\x1b[?25h\x1b[?1049l");
    keys_.restore();
}

desktop::Handle WindowPresenter::dialog() const {
    const DlServices* services = dl_services(port_);
    PortRecord* record = services != nullptr && services->find_port != nullptr ? services->find_port(port_) : nullptr;
    if (record == nullptr || record->state == nullptr) return 0;
    return __atomic_load_n(&record->state->dialog, __ATOMIC_ACQUIRE);
}

void WindowPresenter::draw() {
    const desktop::Handle d = dialog();
    std::string screen = "\x1b[H";
    if (d != 0 && desktop::is_window(d)) {
        const desktop::Handle frame = desktop::parent_window(d);
        for (const std::string& line : render_window(frame, d)) screen += line + "\x1b[K\r\n";
        screen += "  Escape: CANCEL\x1b[K\r\n";
    }
    screen += "\x1b[J";
    write_all(tty_, screen);
}

void WindowPresenter::run() {
    std::uint64_t drawn_revision = ~0ull;
    auto last_draw = std::chrono::steady_clock::now() - kRedrawInterval;
    bool pending_escape = false;
    while (!stop_.load()) {
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t revision = desktop::revision();
        if (revision != drawn_revision && now - last_draw >= kRedrawInterval) {
            draw();
            drawn_revision = revision;
            last_draw = now;
        }
        pollfd p{tty_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 30);
        if (ready > 0 && (p.revents & POLLIN) != 0) {
            unsigned char keys[64];
            const ssize_t n = ::read(tty_, keys, sizeof keys);
            // Bytes right after a lone Escape continue a key sequence.
            if (pending_escape && n > 0) {
                pending_escape = false;
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // An Escape alone is the key; one followed by more bytes in the
                // same read starts a sequence (arrow keys and the like).
                if (keys[i] == 0x1b) {
                    if (i + 1 == n) pending_escape = true;
                    else i = n;
                }
            }
            continue;
        }
        if (pending_escape) {
            pending_escape = false;
            const desktop::Handle d = dialog();
            if (d != 0) {
                const desktop::Handle focused = desktop::focus_of_owner(d);
                (void)desktop::type_key(focused != 0 ? focused : d, desktop::VK_ESCAPE);
            }
        }
    }
    draw();
}

}  // namespace rurida::tool
