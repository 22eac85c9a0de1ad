// The --help texts of rurida and its subcommands.
#pragma once

#include <string>

#include "arguments.h"

namespace rurida::tool {

// The help of a subcommand, or the overview for Subcommand::none.
[[nodiscard]] std::string help_text(Subcommand subcommand);

// The parts of the help that differ by host (posix/help.cpp, win32/help.cpp):
// which lines it opens, what it cancels on, where --window draws.
struct HostHelp {
    bool terminal_mode;            // has the term subcommand
    const char* description;       // the overview's paragraph under the usage
    const char* lines;             // the "Lines" paragraph of send and receive
    const char* window_option;     // the --window line of "Other options"
    const char* cancelled_status;  // the exit status 5 line
    const char* send_examples;
    const char* receive_examples;
    const char* loop_last_example;
};

[[nodiscard]] const HostHelp& host_help();

}  // namespace rurida::tool
