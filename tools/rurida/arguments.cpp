/*
 * Turns the argument list into an Options value or one error message, and maps protocol names to
 * numbers and back. parse_arguments works in three steps: it settles the subcommand from the first
 * argument, walks the rest against the kOptions table while storing values, then checks the rules
 * that span several arguments. The first problem found ends the work with Parsed::error filled, so
 * the options may then be half set and a caller has to look at the error first. Numbers for the
 * simulated line are checked here but kept as text.
 */
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rurida::tool {

namespace {

// Pairs a spelling accepted by --protocol with its number. The table is searched in both
// directions, so if a number were listed twice, protocol_name would give its first name.
struct ProtocolName {
    const char* name;
    std::int32_t number;
};

// Number 2 is the same as 1 and has no name of its own.
const ProtocolName kProtocols[] = {
    {"xmodem", 7},      {"xmodem-crc", 0}, {"xmodem-1k", 1}, {"xmodem-1k-g", 4},
    {"ymodem", 3},      {"ymodem-g", 5},   {"zmodem", 6},
};

// One bit per subcommand, so the places where an option applies fit in one mask: SEND | RECEIVE is
// 1 | 2 = 3, and testing that against LOOP (4) gives 0. A new subcommand needs a new bit and a
// larger ALL, or --help and the other common options are refused for it.
enum Where : unsigned { SEND = 1, RECEIVE = 2, LOOP = 4, TERM = 8, ALL = 15, LINK = SEND | RECEIVE };

// takes_value decides both whether the next argument is consumed and whether an attached value is
// refused; where holds Where bits.
struct OptionEntry {
    const char* long_name;
    char short_name;  // 0: none
    bool takes_value;
    unsigned where;
};

// An entry makes an option known and says where it applies; its effect is the branch for the same
// long name in parse_arguments. An entry without such a branch would be accepted and do nothing.
const OptionEntry kOptions[] = {
    {"help", 'h', false, ALL},          {"protocol", 'p', true, SEND | RECEIVE | LOOP}, {"quiet", 'q', false, ALL},
    {"retries", 0, true, ALL},          {"timeout", 0, true, ALL},         {"stdio", 0, false, LINK},
    {"line", 0, true, LINK | TERM},     {"baud", 0, true, LINK | TERM},    {"flow", 0, true, LINK | TERM},
    {"parity", 0, true, LINK | TERM},   {"tcp", 0, true, LINK | TERM},     {"listen", 0, true, LINK},
    {"fd", 0, true, LINK},              {"window", 0, false, LINK},        {"unique", 0, false, RECEIVE | LOOP | TERM},
    {"send-window", 0, true, SEND | LOOP | TERM},
    {"resume", 0, false, RECEIVE | LOOP | TERM}, {"overwrite", 0, false, RECEIVE | LOOP | TERM},
    {"skip-existing", 0, false, RECEIVE | LOOP | TERM}, {"allow-dot-names", 0, false, RECEIVE | TERM},
    {"prefix", 0, true, TERM},          {"no-autostart", 0, false, TERM},  {"download-dir", 0, true, TERM},
    {"rate", 0, true, LOOP},            {"latency", 0, true, LOOP},        {"ber", 0, true, LOOP},
    {"drop", 0, true, LOOP},            {"seed", 0, true, LOOP},           {"keep", 0, false, LOOP},
};

const char* subcommand_name(Subcommand s) {
    // There is no default label, so a compiler that checks switches over enums can point out an
    // enumerator that was added without a case.
    switch (s) {
    case Subcommand::send: return "send";
    case Subcommand::receive: return "receive";
    case Subcommand::loop: return "loop";
    case Subcommand::term: return "term";
    case Subcommand::none: break;
    }
    return "rurida";
}

// Gives the single bit that is tested against OptionEntry::where. The 0 for none overlaps no mask,
// so no option would apply.
unsigned where_of(Subcommand s) {
    switch (s) {
    case Subcommand::send: return SEND;
    case Subcommand::receive: return RECEIVE;
    case Subcommand::loop: return LOOP;
    case Subcommand::term: return TERM;
    case Subcommand::none: break;
    }
    return 0;
}

// "^T", "C-t", "ctrl-t": a control key (Ctrl-@ to Ctrl-_).
[[nodiscard]] bool parse_control_key(const std::string& text, unsigned char& key) {
    // Each accepted form has one exact length, so letter holds exactly one character once a branch
    // is taken and letter[0] is valid below.
    std::string letter;
    if (text.size() == 2 && text[0] == '^') {
        letter = text.substr(1);
    } else if (text.size() == 3 && (text[0] == 'C' || text[0] == 'c') && text[1] == '-') {
        letter = text.substr(2);
    } else if (text.size() == 6 && (text.compare(0, 5, "ctrl-") == 0 || text.compare(0, 5, "Ctrl-") == 0)) {
        letter = text.substr(5);
    } else {
        return false;
    }
    // The cast to unsigned char comes before toupper, whose behaviour is undefined for negative
    // values, and a plain char above 0x7F may be negative.
    const unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(letter[0])));
    // '@' to '_' is 0x40 to 0x5F, where the low five bits are the control code. 't' was raised to
    // 'T' (0x54), and 0x54 & 0x1F is 0x14; ']' (0x5D) gives 0x1D. '?' (0x3F) lies below the range
    // and is refused.
    if (c < '@' || c > '_') return false;
    key = static_cast<unsigned char>(c & 0x1f);
    return true;
}

// The bounds are both included, and out is written only on success.
[[nodiscard]] bool parse_int(const std::string& text, long low, long high, long& out) {
    // On an empty string strtol converts nothing but leaves end at the terminator and returns 0,
    // which would pass as a number wherever low is 0.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an error left from
    // earlier would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end stops at the first character that is not part of the number: '12x' leaves it on the 'x'
    // and is refused.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// Hands back no number, because the callers store the text itself. NaN fails the comparisons with
// the bounds and is refused, and infinity lies above any finite high.
[[nodiscard]] bool parse_real(const std::string& text, double low, double high) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && v >= low && v <= high;
}

// "host:port", "[v6]:port"; with allow_bare_port also "port" alone.
[[nodiscard]] bool split_host_port(const std::string& text, bool allow_bare_port, std::string& host,
                                   std::string& port) {
    // Local copies are used so that host and port keep their old values when the text is refused.
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        // Brackets keep the colons of an IPv6 address apart from the one before the port. In
        // '[::1]:80' the bracket closes at index 4, so the host is the 3 characters from index 1
        // and the port starts at index 6.
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
        if (h.empty()) return false;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            if (!allow_bare_port) return false;
            p = text;
        } else {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
            // An empty host stands for every address when listening but names nothing to connect
            // to, so ':4001' passes only with allow_bare_port.
            if (h.empty() && !allow_bare_port) return false;
        }
    }
    long n = 0;
    // Port 0 is let through for listening, where binding to it asks the system for a free port.
    // The port is checked as a number but handed on as text.
    if (!parse_int(p, allow_bare_port ? 0 : 1, 65535, n)) return false;
    host = h;
    port = p;
    return true;
}

}  // namespace

// Names are tried first, then the digits 0 to 7, so 2 can be chosen by number although no name
// leads to it. The match is case-sensitive, and an empty name gives no number.
std::optional<std::int32_t> protocol_number(const std::string& name) {
    for (const ProtocolName& p : kProtocols) {
        if (name == p.name) return p.number;
    }
    long n = 0;
    if (parse_int(name, 0, 7, n)) return static_cast<std::int32_t>(n);
    return std::nullopt;
}

const char* protocol_name(std::int32_t number) {
    // The table has no entry for 2, so it is folded onto 1 before the search: both give
    // 'xmodem-1k'.
    if (number == 2) number = 1;
    for (const ProtocolName& p : kProtocols) {
        if (p.number == number) return p.name;
    }
    return "unknown";
}

// These are ymodem, ymodem-g and zmodem in kProtocols. parse_arguments uses the answer to decide
// how many operands send and receive may have.
bool is_batch_protocol(std::int32_t number) { return number == 3 || number == 5 || number == 6; }

// Empty text means not set, so a value given as 0, as in --ber 0, still counts as a setting.
bool LineModel::empty() const {
    return rate.empty() && latency.empty() && ber.empty() && drop.empty() && seed.empty();
}

// The order of the keys is fixed, whatever the order on the command line. Rate '11520' and ber
// '1e-5' give 'rate=11520,ber=1e-5'; nothing set gives an empty string.
std::string LineModel::settings() const {
    std::string s;
    // The comma goes in front of a pair and only when s already holds one, so values that are not
    // set leave no stray separators.
    auto add = [&s](const char* key, const std::string& value) {
        if (value.empty()) return;
        if (!s.empty()) s += ',';
        s += key;
        s += '=';
        s += value;
    };
    add("rate", rate);
    add("latency", latency);
    add("ber", ber);
    add("drop", drop);
    add("seed", seed);
    return s;
}

// Expects args without the program name: args[0] is read as the subcommand. Nothing is printed
// here; the caller shows the error or the help.
Parsed parse_arguments(const std::vector<std::string>& args) {
    Parsed result;
    Options& o = result.options;
    std::string& error = result.error;
    std::size_t i = 0;

    if (i < args.size()) {
        const std::string& first = args[i];
        if (first == "send" || first == "receive" || first == "loop" || first == "term") {
            o.subcommand = first == "send"      ? Subcommand::send
                           : first == "receive" ? Subcommand::receive
                           : first == "loop"    ? Subcommand::loop
                                                : Subcommand::term;
            ++i;
        } else if (first == "--help" || first == "-h" || first == "help") {
            o.help = true;
            // A topic is passed on by setting the subcommand, as in 'help send'. Without one it
            // stays none, which help_text answers with the general overview.
            if (i + 1 < args.size()) {
                const std::string& topic = args[i + 1];
                if (topic == "send") o.subcommand = Subcommand::send;
                else if (topic == "receive") o.subcommand = Subcommand::receive;
                else if (topic == "loop") o.subcommand = Subcommand::loop;
                else if (topic == "term") o.subcommand = Subcommand::term;
                else error = "no help on '" + topic + "': the subcommands are send, receive, loop and term";
            }
            return result;
        } else if (first == "--version" || first == "-V") {
            o.version = true;
            if (i + 1 < args.size()) error = "--version takes nothing after it";
            return result;
        } else if (!first.empty() && first[0] == '-') {
            error = "unknown option '" + first + "' before the subcommand (send, receive, loop or term)";
            return result;
        } else {
            error = "unknown subcommand '" + first + "': use send, receive, loop or term";
            return result;
        }
    } else {
        error = "no subcommand: use send, receive, loop or term";
        return result;
    }

    // From here on the subcommand is one of the four real ones, because the branches that leave it
    // none have returned.
    const unsigned here = where_of(o.subcommand);
    const char* sub = subcommand_name(o.subcommand);
    bool baud_set = false, flow_set = false, parity_set = false;
    // This and existing_given count appearances, not distinct choices, so '--line A --line B' is
    // refused like '--line A --stdio'.
    int line_kinds = 0;
    int existing_given = 0;
    bool options_done = false;

    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone '-' and an empty argument are shorter than two characters and count as operands.
        // Operands and options may be mixed: 'send a -q b' gives the operands a and b.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            // A forgotten '--', as in 'term ssh host', is caught at its first word, so the message
            // can show the right form with that word in it.
            if (o.subcommand == Subcommand::term && !options_done) {
                error = "term: a command to run comes after '--' (rurida term -- " + arg + " ...)";
                return result;
            }
            o.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            // The command's own options are its own.
            if (o.subcommand == Subcommand::term) {
                // The rest is copied unparsed and the loop ends, so in '-- ssh -p 22 host' the
                // '-p' stays with ssh. Nothing after '--' leaves the list empty, which the term
                // check at the end reports.
                o.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
                break;
            }
            continue;
        }
        const OptionEntry* option = nullptr;
        std::string value;
        bool have_value = false;
        std::string shown;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            // The first '=' splits name and value, so later ones belong to the value. have_value
            // is set even for '--line=', which therefore fails as an empty path and does not
            // swallow the next argument.
            const auto eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                have_value = true;
                name.resize(eq);
            }
            for (const OptionEntry& s : kOptions) {
                if (name == s.long_name) option = &s;
            }
            shown = "--" + name;
        } else {
            for (const OptionEntry& s : kOptions) {
                // Entries with short_name 0 have no short form and are skipped.
                if (s.short_name != 0 && arg[1] == s.short_name) option = &s;
            }
            shown = arg.substr(0, 2);
            // Text stuck to a short option is its value: '-pymodem' gives 'ymodem'. Flags cannot
            // be bundled, so '-qh' is an error.
            if (option != nullptr && arg.size() > 2) {
                if (!option->takes_value) {
                    error = "option " + shown + " takes no value (in '" + arg + "')";
                    return result;
                }
                value = arg.substr(2);
                have_value = true;
            }
        }
        if (option == nullptr) {
            error = "unknown option '" + arg + "' for " + sub;
            return result;
        }
        // Tested before a value is taken, so a misplaced option is reported as misplaced and not
        // as lacking its value.
        if ((option->where & here) == 0) {
            error = "option " + shown + " does not apply to " + sub;
            return result;
        }
        if (option->takes_value && !have_value) {
            if (i + 1 >= args.size()) {
                error = "option " + shown + " needs a value";
                return result;
            }
            // The next argument becomes the value even if it starts with '-'. Advancing i keeps
            // the loop from reading it again as an option or operand.
            value = args[++i];
        } else if (!option->takes_value && have_value) {
            error = "option " + shown + " takes no value";
            return result;
        }

        // The table leads a short form back to its long name, so '-p' and '--protocol' share one
        // branch below.
        const std::string name = option->long_name;
        long n = 0;
        if (name == "help") {
            o.help = true;
        } else if (name == "protocol") {
            const auto p = protocol_number(value);
            if (!p) {
                error = "unknown protocol '" + value +
                        "': use xmodem, xmodem-crc, xmodem-1k, xmodem-1k-g, ymodem, ymodem-g or zmodem";
                return result;
            }
            o.protocol = *p;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "retries") {
            if (!parse_int(value, 1, 1000, n)) {
                error = "--retries needs a whole number from 1 to 1000, not '" + value + "'";
                return result;
            }
            o.retries = static_cast<int>(n);
        } else if (name == "timeout") {
            if (!parse_int(value, 1, 3600, n)) {
                error = "--timeout needs a whole number of seconds from 1 to 3600, not '" + value + "'";
                return result;
            }
            o.timeout_seconds = static_cast<int>(n);
        } else if (name == "stdio") {
            o.line.kind = LineKind::stdio;
            ++line_kinds;
        } else if (name == "line") {
            if (value.empty()) {
                error = "--line needs a device path";
                return result;
            }
            o.line.kind = LineKind::device;
            o.line.device = value;
            ++line_kinds;
        } else if (name == "baud") {
            if (!parse_int(value, 50, 4000000, n)) {
                error = "--baud needs a speed in bits per second, not '" + value + "'";
                return result;
            }
            o.line.baud = n;
            baud_set = true;
        } else if (name == "flow") {
            if (value != "none" && value != "rtscts" && value != "xonxoff") {
                error = "--flow is none, rtscts or xonxoff, not '" + value + "'";
                return result;
            }
            o.line.flow = value;
            flow_set = true;
        } else if (name == "parity") {
            if (value != "none" && value != "even" && value != "odd") {
                error = "--parity is none, even or odd, not '" + value + "'";
                return result;
            }
            o.line.parity = value;
            parity_set = true;
        } else if (name == "tcp") {
            if (!split_host_port(value, false, o.line.host, o.line.service)) {
                error = "--tcp needs HOST:PORT, not '" + value + "'";
                return result;
            }
            o.line.kind = LineKind::tcp;
            ++line_kinds;
        } else if (name == "listen") {
            if (!split_host_port(value, true, o.line.host, o.line.service)) {
                error = "--listen needs [ADDRESS:]PORT, not '" + value + "'";
                return result;
            }
            o.line.kind = LineKind::listen;
            ++line_kinds;
        } else if (name == "fd") {
            if (!parse_int(value, 0, 1 << 20, n)) {
                error = "--fd needs a descriptor number, not '" + value + "'";
                return result;
            }
            o.line.kind = LineKind::fd;
            o.line.fd = static_cast<int>(n);
            ++line_kinds;
        } else if (name == "window") {
            o.window = true;
        } else if (name == "send-window") {
            // 0 is a real setting here, no window, and must stay distinct from the -1 in Options
            // that means the default. The limit 1L << 30 also fits where long has 32 bits, as on
            // Windows.
            if (!parse_int(value, 0, 1L << 30, n)) {
                error = "--send-window needs a number of bytes from 0 (no window) to 1073741824, not '" + value + "'";
                return result;
            }
            o.send_window = n;
        } else if (name == "unique" || name == "resume" || name == "overwrite" || name == "skip-existing") {
            // The condition above admits four names, so the last arm can only be skip-existing.
            o.existing = name == "unique"      ? Existing::unique
                         : name == "resume"    ? Existing::resume
                         : name == "overwrite" ? Existing::overwrite
                                               : Existing::skip;
            ++existing_given;
        } else if (name == "allow-dot-names") {
            o.allow_dot_names = true;
        } else if (name == "rate") {
            if (!parse_int(value, 1, 1000000000, n)) {
                error = "--rate needs bytes per second (a whole number above 0), not '" + value + "'";
                return result;
            }
            // The text is kept, not n, because LineModel::settings writes the value out as it was
            // given.
            o.line_model.rate = value;
        } else if (name == "latency") {
            if (!parse_int(value, 0, 60000, n)) {
                error = "--latency needs milliseconds from 0 to 60000, not '" + value + "'";
                return result;
            }
            o.line_model.latency = value;
        } else if (name == "ber") {
            if (!parse_real(value, 0.0, 0.1)) {
                error = "--ber needs a bit error rate from 0 to 0.1 (such as 1e-5), not '" + value + "'";
                return result;
            }
            o.line_model.ber = value;
        } else if (name == "drop") {
            if (!parse_real(value, 0.0, 0.1)) {
                error = "--drop needs a rate of dropped bytes from 0 to 0.1, not '" + value + "'";
                return result;
            }
            o.line_model.drop = value;
        } else if (name == "seed") {
            if (!parse_int(value, 0, 2147483647L, n)) {
                error = "--seed needs a whole number, not '" + value + "'";
                return result;
            }
            o.line_model.seed = value;
        } else if (name == "keep") {
            o.keep = true;
        } else if (name == "prefix") {
            if (!parse_control_key(value, o.prefix)) {
                error = "--prefix needs a control key such as ^T, C-a or ctrl-], not '" + value + "'";
                return result;
            }
        } else if (name == "no-autostart") {
            o.autostart = false;
        } else if (name == "download-dir") {
            if (value.empty()) {
                error = "--download-dir needs a directory";
                return result;
            }
            o.download_dir = value;
        }
    }
    // Leaves before the checks across options, so 'send --help' is not refused for its lack of a
    // FILE. Errors found inside the loop have already been returned, help or not.
    if (o.help) return result;

    if (line_kinds > 1) {
        error = "give only one of --stdio, --line, --tcp, --listen and --fd";
        return result;
    }
    // At most one line option was given by now, so kind is that option's kind or the stdio
    // default; '--baud 9600' alone is therefore refused. With several of the three set, the
    // message names the first in the order baud, flow, parity.
    if ((baud_set || flow_set || parity_set) && o.line.kind != LineKind::device) {
        error = std::string(baud_set ? "--baud" : flow_set ? "--flow" : "--parity") + " applies to a serial device: add --line DEVICE";
        return result;
    }
    if (existing_given > 1) {
        error = "give only one of --unique, --resume, --overwrite and --skip-existing";
        return result;
    }

    const bool batch = is_batch_protocol(o.protocol);
    switch (o.subcommand) {
    case Subcommand::send:
        if (o.operands.empty()) {
            error = "send: no FILE to send";
        } else if (!batch && o.operands.size() > 1) {
            error = std::string("send: ") + protocol_name(o.protocol) +
                    " sends a single file; use ymodem or zmodem for several";
        }
        break;
    case Subcommand::receive:
        // A batch protocol may go without PATH, since the names come from the peer; the others
        // need one because nothing else names the file.
        if (o.operands.size() > 1) {
            error = "receive: more than one PATH ('" + o.operands[1] + "')";
        } else if (!batch && o.operands.empty()) {
            error = std::string("receive: ") + protocol_name(o.protocol) +
                    " does not carry a file name: give the PATH of the file to receive into";
        }
        break;
    case Subcommand::loop:
        // A single operand cannot be both source and destination. None asks for the sample set,
        // and with two or more the last is DESTDIR.
        if (o.operands.size() == 1) error = "loop: give SOURCE... and a DESTDIR, or nothing for the sample set";
        break;
    case Subcommand::term: {
        // line_kinds is 0 or 1 here, so ways reaches 2 only when a line option and '--' are both
        // given.
        const int ways = line_kinds + (options_done ? 1 : 0);
        if (ways == 0) {
            error = "term: give --line DEVICE, --tcp HOST:PORT or -- COMMAND [ARGS...]";
        } else if (ways > 1) {
            error = "term: give only one of --line, --tcp and -- COMMAND";
        } else if (options_done && o.operands.empty()) {
            error = "term: no COMMAND after '--'";
        }
        break;
    }
    case Subcommand::none:
        break;
    }
    return result;
}

}  // namespace rurida::tool
