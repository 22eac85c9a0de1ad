/*
 * Builds the help text for a subcommand by joining fixed pieces with strings supplied by
 * host_help(). Pieces shared inside larger literals are macros, the rest are character arrays, and
 * help_text puts them in order. The text repeats names, defaults and limits that arguments.cpp and
 * arguments.h hold, and nothing ties the two together, so a change there has to be made here as
 * well.
 */
#include "help.h"

#include <string>

namespace rurida::tool {

namespace {

// A macro and not an array, because the compiler joins adjacent string literals only, and this
// text sits in the middle of four larger ones. The names are those of kProtocols, and zmodem as
// the default matches Options::protocol. The 1023 bytes of padding are the case of a single data
// byte in a 1024-byte block.
#define PROTOCOLS_TEXT                                                                      \
    "Protocols (-p, --protocol NAME):\n"                                                    \
    "  zmodem       the default. Streaming, CRC-32, resumes broken transfers. The choice\n" \
    "               for terminals that speak ZMODEM over ssh and for the classic sz/rz.\n"  \
    "  ymodem       batches of named files, 1024-byte blocks with CRC-16. What embedded\n"  \
    "               boot loaders and ROM monitors usually expect.\n"                        \
    "  ymodem-g     YMODEM streaming without acknowledgements: only on error-free links.\n" \
    "  xmodem-1k    one file, 1024-byte blocks, CRC-16.\n"                                  \
    "  xmodem-1k-g  the same, streaming: only on error-free links.\n"                       \
    "  xmodem-crc   one file, 128-byte blocks, CRC-16 (falls back to the checksum).\n"      \
    "  xmodem       one file, 128-byte blocks, 8-bit checksum: the oldest peers.\n"         \
    "  The protocol numbers 0 to 7 are accepted as well.\n"                                 \
    "  XMODEM carries no name or length: the receiver names the file and keeps the\n"       \
    "  padding of the last block (up to 1023 bytes of 0x1A).\n"

// The common options come in two halves because common_text puts the host's window_option between
// them. The library defaults named here apply when the options are not given and Options keeps its
// -1.
#define COMMON_HEAD_TEXT                                                                    \
    "Other options:\n"                                                                      \
    "  --retries N         attempts before giving up (library default 4)\n"                 \
    "  --timeout SECONDS   how long to wait for the peer (library default 10)\n"

// Follows directly on the host's piece, which has to bring its own line end, since neither half
// supplies one in between.
#define COMMON_TAIL_TEXT                                                                    \
    "  -q, --quiet         no progress, only errors\n"                                      \
    "  -h, --help          this text\n"

// Shared by receive, loop and term, the subcommands for which kOptions admits these four options.
// The default named here is Options::existing. --allow-dot-names is left out because loop does not
// accept it; receive and term each describe it themselves.
#define EXISTING_TEXT                                                                       \
    "When a received file already exists:\n"                                                \
    "  --unique            (default) the existing file is kept untouched; the new file\n"   \
    "                      is stored under a new name whose last character is replaced\n"   \
    "                      by one of # $ % ^ & ( ) _ - { } (data.txt -> data.tx#); when\n"  \
    "                      all eleven names exist the new file is refused\n"               \
    "  --resume            zmodem: an existing file shorter than the announced one is\n"   \
    "                      taken as its first part and the transfer continues from its\n"  \
    "                      end (an empty one is written from the start); an existing\n"    \
    "                      file as long or longer is kept and the new one skipped.\n"      \
    "                      The other protocols cannot resume:\n"                           \
    "                      for them --resume is the same as --unique.\n"                   \
    "  --overwrite         the existing file is deleted and the new one takes its place\n" \
    "  --skip-existing     the existing file is kept and the new one is skipped: zmodem\n" \
    "                      goes on with the next file; the other protocols end the\n"      \
    "                      transfer there with exit status 2\n"                            \
    "  Files skipped on purpose (--skip-existing, --resume of a complete file) are\n"    \
    "  named as skipped; they do not make the exit status non-zero.\n"

// Ends after status 3 so that status_text can insert the host's cancelled_status before the
// remaining codes. Term does not use this list, as its codes mean other things.
#define STATUS_HEAD_TEXT                                                                    \
    "Exit status:\n"                                                                        \
    "  0   every file transferred whole (or skipped on purpose, and named so)\n"            \
    "  1   line failure: no answer within the retries, or the link failed\n"                \
    "  2   file error: a file could not be read, created or written; receiving: an\n"       \
    "      announced file was refused or came short (each is named with the reason;\n"      \
    "      files skipped by the receive options are named but do not count); sending:\n"    \
    "      a file given could not be sent, or was refused or came short\n"                  \
    "  3   gave up: too many errors or an unexpected reply from the peer\n"

#define STATUS_TAIL_TEXT                                                                    \
    "  64  usage error\n"                                                                   \
    "  6   loop only: a received file differs from its source\n"

// The general usage without term, which is added from kTermUsage only when the host has a terminal
// mode. The spaces in front of the later lines align them with the text after 'Usage: '.
const char kUsage[] =
    "Usage: rurida send    [OPTIONS] FILE...\n"
    "       rurida receive [OPTIONS] [PATH]\n"
    "       rurida loop    [OPTIONS] [SOURCE... DESTDIR]\n";

// Begins with the indentation of the later usage lines because it is printed directly under
// kUsage.
const char kTermUsage[] =
    "       rurida term    [OPTIONS] --line DEVICE | --tcp HOST:PORT | -- COMMAND...\n";

const char kSubcommands[] =
    "  send      send files to the peer\n"
    "  receive   receive files from the peer into a directory (or one file)\n"
    "  loop      send files through a simulated null-modem cable to a directory\n"
    "            and verify them: shows what a protocol does on a given line\n";

// Kept apart from kSubcommands for the same reason as kTermUsage: the line appears only with a
// terminal mode.
const char kTermSubcommand[] =
    "  term      a terminal on a serial line, TCP stream or command (ssh), with\n"
    "            transfers on key commands and ZMODEM autostart\n";

// The leading empty line closes the list of subcommands, whether or not the term entry was printed
// before it.
const char kOverviewEnd[] =
    "\n"
    "'rurida SUBCOMMAND --help' describes each one; 'rurida --version' (-V) prints\n"
    "the version.\n"
    "\n" PROTOCOLS_TEXT "\n";

// The default of 1048576 is kDefaultSendWindow, 1L << 20, written out, so the two must change
// together. Only the help for send contains this text; loop and term refer to it with 'as for
// send'.
#define SEND_WINDOW_TEXT                                                                    \
    "ZMODEM sending:\n"                                                                    \
    "  --send-window BYTES zmodem: send at most BYTES beyond what the receiver has\n"     \
    "                      confirmed (default 1048576; less on a slow line, about two\n"  \
    "                      seconds of data), so that links that buffer a lot, such as\n" \
    "                      ssh, never hold more than that; 0 streams without a window\n"

// Ends with an empty line, so the host's lines can follow at once. The limit of one file for
// XMODEM is the one parse_arguments enforces as a usage error.
const char kSendHead[] =
    "Usage: rurida send [OPTIONS] FILE...\n"
    "\n"
    "Sends the files to the peer on the line. ymodem, ymodem-g and zmodem send\n"
    "several files in one batch, each under its own name (without directories);\n"
    "the XMODEM variants send exactly one file. Files that cannot be sent (missing,\n"
    "not a regular file, 2 GiB or more, a name of more than 63 characters or one\n"
    "beginning with '.', the same name twice) are named on standard error, the\n"
    "rest is sent, and the exit status is 2.\n"
    "\n" PROTOCOLS_TEXT "\n";

// PATH is optional in the usage line because batches may leave it out, while parse_arguments
// demands it for XMODEM. Backslashes meant for the reader are doubled in the source: \\e prints as
// \e, and the four before 'for' print as two.
const char kReceiveHead[] =
    "Usage: rurida receive [OPTIONS] [PATH]\n"
    "\n"
    "Receives files from the peer on the line. With ymodem, ymodem-g and zmodem\n"
    "PATH is the directory that receives the batch (default: the current one);\n"
    "the names the peer sends are cut to their last component, so nothing is\n"
    "written outside it. The XMODEM variants carry no name: PATH is the file.\n"
    "A cancelled transfer leaves the partly received file; with zmodem,\n"
    "'rurida receive --resume' continues it when the peer sends it again.\n"
    "\n"
    "Received names are kept whole up to 255 bytes. A name too long for the\n"
    "library's 63-character record arrives under a stand-in that keeps its start\n"
    "and extension (a-very-long-na~1.txt) and is renamed to the whole name once\n"
    "the file is complete; when that name is taken the file stays under the\n"
    "stand-in and rurida says so; when the whole name is not known (longer than\n"
    "255 bytes, or cut by the sender) it stays there too and the exit status is 2.\n"
    "\n"
    "  --allow-dot-names   store received names that begin with '.' (.profile,\n"
    "                      .ssh); without it such files are refused, named, and\n"
    "                      the exit status is 2\n"
    "\n"
    "Names are printed with control bytes escaped: \\e \\a \\b \\f \\n \\r \\t \\v, \\xNN\n"
    "for other control bytes, 0x7F, invalid UTF-8 and C1 controls, \\\\ for '\\'.\n"
    "\n" EXISTING_TEXT "\n" PROTOCOLS_TEXT "\n";

// Lists its common options in short form and does not use common_text. Line options such as --line
// and --tcp are absent because kOptions does not allow them with loop. The rate of 11520 comes
// from 8N1 framing: a start bit, 8 data bits and a stop bit make 10 bits a byte, and 115200 / 10
// is 11520 bytes per second.
const char kLoopHead[] =
    "Usage: rurida loop [OPTIONS] [SOURCE... DESTDIR]\n"
    "\n"
    "Runs a sender and a receiver in one process, joined by a simulated null-modem\n"
    "cable, sends the SOURCE files into DESTDIR, verifies every received file\n"
    "against its source and prints a summary: files, bytes, time, throughput,\n"
    "errors on both ends and the line errors the cable injected. Without operands\n"
    "it makes a small sample set in a temporary directory and removes it afterwards\n"
    "(--keep leaves it). The XMODEM variants send one file per transfer, one\n"
    "transfer after the other; their padding of the last block is accepted.\n"
    "\n"
    "The line (default: a perfect cable at memory speed):\n"
    "  --rate BYTES_PER_S  pace the cable, e.g. 11520 for 115200 baud 8N1\n"
    "  --latency MS        one-way delay in milliseconds\n"
    "  --ber RATE          bit error rate, e.g. 1e-5\n"
    "  --drop RATE         rate of dropped bytes, e.g. 1e-6\n"
    "  --seed N            seed of the error generator (runs repeat exactly)\n"
    "  --keep              keep the sample set and print where it is\n"
    "\n" EXISTING_TEXT "\n" PROTOCOLS_TEXT "\n"
    "Other options:\n"
    "  --retries N, --timeout SECONDS, --send-window BYTES, -q, --quiet, -h, --help\n"   \
    "                      as for send\n"
    "\n";

// Carries its own heading, unlike the examples for send and receive, and is left open at the end
// so that help_text can append the host's last example.
const char kLoopExamples[] =
    "\n"
    "Examples:\n"
    "  rurida loop\n"
    "  rurida loop -p ymodem --rate 11520 --ber 1e-5 --seed 1\n";

// A complete text of its own: help_text returns it with nothing added, so it has its own exit
// status and examples. The defaults shown are those in Options: prefix 0x14 is Ctrl-T, autostart
// is on and the download directory is '.'.
const char kTerm[] =
    "Usage: rurida term [OPTIONS] --line DEVICE [--baud N --flow F --parity P]\n"
    "       rurida term [OPTIONS] --tcp HOST:PORT\n"
    "       rurida term [OPTIONS] -- COMMAND [ARGS...]\n"
    "\n"
    "A terminal on a serial line, a raw TCP stream or a command run on a new\n"
    "pseudo-terminal (rurida term -- ssh host), with file transfers built in.\n"
    "What you type goes to the line and what comes back goes to your terminal\n"
    "unchanged (your terminal interprets it, as for ssh alone); your terminal\n"
    "is raw for the session and restored when it ends: on quit, when the line\n"
    "hangs up or the command ends, and on SIGTERM or SIGHUP.\n"
    "\n"
    "Key commands: the prefix key (Ctrl-T), then\n"
    "  s         send files: asks for the protocol (Enter: zmodem) and the\n"
    "            files (names as in a shell: ~, wildcards, quotes)\n"
    "  r         receive files: asks for the protocol and the directory (Enter:\n"
    "            the download directory), or the file for the XMODEM variants\n"
    "  b         send a break (serial lines)\n"
    "  q         quit\n"
    "  ?         list the key commands\n"
    "  Ctrl-T    the prefix twice sends it once\n"
    "  During a transfer its progress shows; Ctrl-C (or Ctrl-T c) cancels it\n"
    "  and the session goes on. In a prompt, Ctrl-C or Escape gives up.\n"
    "\n"
    "ZMODEM autostart (on unless --no-autostart): when the remote side starts a\n"
    "ZMODEM sender (sz FILE, or rurida send FILE), the files are received into\n"
    "the download directory at once; when it starts a ZMODEM receiver (rz), you\n"
    "are asked for the files to send, and an empty answer ends that receiver.\n"
    "Only the programs' opening headers start a transfer: text that looks\n"
    "like them (**B01 in an editor) does not.\n"
    "\n"
    "Options:\n"
    "  --prefix KEY        the prefix key: ^T (default), C-a, ctrl-]...\n"
    "  --no-autostart      ZMODEM headers from the remote side start nothing\n"
    "  --download-dir DIR  where autostarted transfers and 'r' put files\n"
    "                      (default: the current directory)\n"
    "  --send-window BYTES as for send\n"
    "  --retries N, --timeout SECONDS, -q, --quiet, -h, --help\n"
    "\n" EXISTING_TEXT "  --allow-dot-names   store received names that begin with '.'\n"
    "\n"
    "Exit status: the command's own when it ended (-- COMMAND), 0 on quit, 1 when\n"
    "the line hung up, 5 after a signal, 64 for a usage error.\n"
    "\n"
    "Examples:\n"
    "  rurida term --line /dev/ttyUSB0 --baud 115200\n"
    "  rurida term --download-dir ~/Downloads -- ssh user@host\n"
    "      then on the host: sz report.pdf (it arrives in ~/Downloads), or rz\n"
    "      (you are asked what to send); rz and sz come with the lrzsz package,\n"
    "      or use 'rurida send' and 'rurida receive' there\n"
    "  rurida term --tcp 192.168.1.20:4001      (a serial port server)\n";

// parse_arguments accepts term on every host, so a request for its help can arrive where
// terminal_mode is false; this is the answer then.
const char kNoTerm[] =
    "rurida term, the terminal mode, is not part of this edition: it has send,\n"
    "receive and loop.\n";

// The empty line in front separates the heading from the exit status list that precedes it in the
// help for send and receive.
const char kExamples[] = "\nExamples:\n";

std::string status_text(const HostHelp& host) {
    // The first piece is made a std::string because two character pointers cannot be added; from
    // there each + appends.
    return std::string(STATUS_HEAD_TEXT) + host.cancelled_status + STATUS_TAIL_TEXT;
}

// Used for send and receive, the two subcommands that accept --window.
std::string common_text(const HostHelp& host) {
    return std::string(COMMON_HEAD_TEXT) + host.window_option + COMMON_TAIL_TEXT;
}

}  // namespace

std::string help_text(Subcommand subcommand) {
    const HostHelp& host = host_help();
    switch (subcommand) {
    case Subcommand::send:
        // The conversion of host.lines gives the first + a std::string operand. The window text
        // and the newlines around it are one literal, joined by the compiler.
        return kSendHead + std::string(host.lines) + "\n" SEND_WINDOW_TEXT "\n" + common_text(host) + "\n" +
               status_text(host) + kExamples + host.send_examples;
    case Subcommand::receive:
        return kReceiveHead + std::string(host.lines) + "\n" + common_text(host) + "\n" + status_text(host) +
               kExamples + host.receive_examples;
    case Subcommand::loop: return kLoopHead + status_text(host) + kLoopExamples + host.loop_last_example;
    // kTerm and kNoTerm are arrays of different lengths; both decay to pointers here, and the
    // chosen one becomes the returned string.
    case Subcommand::term: return host.terminal_mode ? kTerm : kNoTerm;
    case Subcommand::none: break;
    }
    // Reached for a plain --help, where the subcommand is none. The terminal pieces are chosen in
    // parentheses because ?: binds more loosely than +, and without them the text built so far
    // would become part of the condition.
    return kUsage + std::string(host.terminal_mode ? kTermUsage : "") + "\n" + host.description + "\n" +
           kSubcommands + (host.terminal_mode ? kTermSubcommand : "") + kOverviewEnd + status_text(host);
}

}  // namespace rurida::tool
