// The command line of rurida: subcommand, protocol, line, receive options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rurida::tool {

enum class Subcommand { none, send, receive, loop, term };

enum class LineKind { stdio, device, tcp, listen, fd };

struct LineOptions {
    LineKind kind = LineKind::stdio;
    std::string device;          // --line
    long baud = 115200;          // --baud
    std::string flow = "none";   // --flow: none, rtscts, xonxoff
    std::string parity = "none"; // --parity: none, even, odd
    std::string host;            // --tcp host, --listen address ("" = every address)
    std::string service;         // --tcp / --listen port
    int fd = -1;                 // --fd
};

// What the receiver does with a file of the announced name that exists.
enum class Existing { unique, resume, overwrite, skip };

struct LineModel {
    std::string rate, latency, ber, drop, seed;  // as given; empty = not set
    [[nodiscard]] bool empty() const;
    [[nodiscard]] std::string settings() const;   // "rate=...,ber=..." for dl_open_null_modem
};

struct Options {
    Subcommand subcommand = Subcommand::none;
    bool help = false;
    bool version = false;
    std::int32_t protocol = 6;  // ZMODEM
    LineOptions line;
    Existing existing = Existing::unique;
    bool allow_dot_names = false;  // store received names that begin with "."
    int retries = -1;           // -1: the library's default
    int timeout_seconds = -1;   // -1: the library's default
    bool quiet = false;
    bool window = false;
    long send_window = -1;      // -1: the command's default (kDefaultSendWindow)
    bool keep = false;          // loop: keep the sample set
    LineModel line_model;
    std::vector<std::string> operands;  // term: the command after "--"
    // term
    unsigned char prefix = 0x14;  // Ctrl-T: the key before a key command
    bool autostart = true;        // ZMODEM autostart
    std::string download_dir = ".";
};

// ZMODEM senders keep at most this much beyond the receiver's last ZACK
// (less on a slow line), unless --send-window says otherwise.
inline constexpr long kDefaultSendWindow = 1L << 20;

struct Parsed {
    Options options;
    std::string error;  // not empty: a usage error, named
};

[[nodiscard]] Parsed parse_arguments(const std::vector<std::string>& args);

// Protocol names and numbers.
[[nodiscard]] std::optional<std::int32_t> protocol_number(const std::string& name);
[[nodiscard]] const char* protocol_name(std::int32_t number);
// XMODEM variants move one file, unnamed; YMODEM and ZMODEM move named batches.
[[nodiscard]] bool is_batch_protocol(std::int32_t number);

}  // namespace rurida::tool
