// rurida: send and receive files with XMODEM, YMODEM and ZMODEM.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "cancel.h"
#include "help.h"
#include "line_mode.h"
#include "loop_mode.h"
#include "term.h"

// Errors, the version and help are settled before the cancel handlers go in, so until then a
// signal has its usual effect. The handlers must be in place before a subcommand runs, since it
// may touch a terminal or make temporary directories.
int main(int argc, char** argv) {
    using namespace rurida::tool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Parsed parsed = parse_arguments(args);
    const Options& o = parsed.options;
    if (!parsed.error.empty()) {
        // The options are read even after an error, so that the hint can name the subcommand
        // parsed so far; with none, it reads 'rurida --help'.
        const char* sub = o.subcommand == Subcommand::send      ? "send "
                          : o.subcommand == Subcommand::receive ? "receive "
                          : o.subcommand == Subcommand::loop    ? "loop "
                          : o.subcommand == Subcommand::term    ? "term "
                                                                : "";
        std::fprintf(stderr, "rurida: %s\nTry 'rurida %s--help'.\n", parsed.error.c_str(), sub);
        return kUsageError;
    }
    if (o.version) {
        std::printf("rurida %s\n", RURIDA_VERSION);
        return 0;
    }
    if (o.help) {
        std::fputs(help_text(o.subcommand).c_str(), stdout);
        return 0;
    }
    install_cancel_handlers();
    switch (o.subcommand) {
    case Subcommand::send: return run_send(o);
    case Subcommand::receive: return run_receive(o);
    case Subcommand::loop: return run_loop(o);
    case Subcommand::term: return run_term(o);
    // With no subcommand, control falls through to the usage status below.
    case Subcommand::none: break;
    }
    return kUsageError;
}
