/*
 * Supplies the Windows wording for the parts of the command's help that differ between hosts: the
 * introduction, the lines, the window option, the cancel exit status and the examples. It holds
 * only constant text, handed out by reference.
 */
#include "help.h"

namespace rurida::tool {

// The console is no byte stream, so a line must be named; the terminal mode
// needs a pty and is not in this edition.
const HostHelp& host_help() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The values fill HostHelp by position: neighbouring literals join into one text and a comma
    // starts the next member, so a comma lost or added shifts all that follow. Each text ends with
    // its own newline.
    static const HostHelp kHelp{
        false,
        "Sends and receives files over serial ports (COMn) and TCP streams with\n"
        "XMODEM, YMODEM and ZMODEM. Progress and messages go to standard error.\n",

        "Lines (one of them must be given; the console is not a line):\n"
        "  --line COMn         a serial port, such as COM3 (or \\\\.\\COM12), in raw mode\n"
        "      --baud N        speed in bits per second (default 115200)\n"
        "      --flow F        none (default), rtscts or xonxoff\n"
        "      --parity P      none (default), even or odd; 8 data bits, 1 stop bit\n"
        "  --tcp HOST:PORT     connect to a raw TCP byte stream (serial-over-network)\n"
        "  --listen [ADDR:]PORT  accept one TCP connection; port 0 picks a free port,\n"
        "                      which is reported on standard error\n",

        "  --window            show the statistics window on the desktop; its CANCEL\n"
        "                      button cancels\n",
        "  5   cancelled: by the peer, by Ctrl-C, Ctrl-Break or closing the console, or\n"
        "      from the window\n",

        "  rurida send -p ymodem --line COM3 firmware.bin\n"
        "  rurida send --tcp 192.168.1.20:4001 report.pdf   (a serial port server)\n",

        "  rurida receive -p ymodem --line COM3 --baud 115200 incoming\n"
        "  rurida receive -p xmodem-1k --line COM1 dump.bin\n",

        "  rurida loop -p zmodem --rate 11520 --latency 100 big.iso C:\\out\n",
    };
    return kHelp;
}

}  // namespace rurida::tool
