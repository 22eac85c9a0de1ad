/*
 * Holds the parts of the help text that differ between hosts, here the POSIX wording for lines,
 * options, exit statuses and examples. The caller gets them as one shared, constant object.
 */
#include "help.h"

namespace rurida::tool {

// The object is built on the first call and lives until the program ends, so the reference stays
// good. Its values go in by position: adjacent literals join into one string and a comma starts
// the next. Losing a comma would merge two texts and shift the ones after it.
const HostHelp& host_help() {
    static const HostHelp kHelp{
        true,
        "Sends and receives files over serial lines, terminals, TCP streams and pipes\n"
        "with XMODEM, YMODEM and ZMODEM. Protocol bytes go to the line only; progress\n"
        "and messages go to standard error.\n",

        "Lines (one of them):\n"
        "  --stdio             standard input and output (the default); a terminal is put\n"
        "                      in raw mode for the transfer and restored afterwards\n"
        "  --line DEVICE       a serial device, such as /dev/ttyUSB0, in raw mode\n"
        "      --baud N        speed in bits per second (default 115200)\n"
        "      --flow F        none (default), rtscts or xonxoff\n"
        "      --parity P      none (default), even or odd; 8 data bits, 1 stop bit\n"
        "  --tcp HOST:PORT     connect to a raw TCP byte stream (serial-over-network)\n"
        "  --listen [ADDR:]PORT  accept one TCP connection; port 0 picks a free port,\n"
        "                      which is reported on standard error\n"
        "  --fd N              an inherited descriptor, for programs that embed rurida\n",

        "  --window            show the statistics window in the terminal; Escape cancels\n",
        "  5   cancelled: by the peer, by Ctrl-C or SIGTERM, or from the window\n",

        "  rurida send -p ymodem --line /dev/ttyUSB0 firmware.bin\n"
        "  rurida send report.pdf photo.jpg         (inside ssh, to a ZMODEM terminal)\n",

        "  rurida receive -p ymodem --line /dev/ttyUSB0 --baud 115200 incoming/\n"
        "  rurida receive -p xmodem-1k --line /dev/ttyS0 dump.bin\n",

        "  rurida loop -p zmodem --rate 11520 --latency 100 big.iso /tmp/out\n",
    };
    return kHelp;
}

}  // namespace rurida::tool
