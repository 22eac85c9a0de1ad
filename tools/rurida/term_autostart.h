// Watches what the remote side sends to the terminal for the first header
// of a ZMODEM program that has just started there: ZRQINIT from a sender
// (sz), ZRINIT from a receiver (rz). Both go out as hex headers,
// "**" ZDLE "B" and the type in two hex digits ("00" or "01"); ordinary text
// never holds the ZDLE (Ctrl-X), so "**B01" typed in an editor is text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rurida::tool {

enum class Autostart { none, remote_sends, remote_receives };

class AutostartDetector {
public:
    struct Result {
        std::string shown;  // bytes for the screen, in order
        Autostart found = Autostart::none;
        // With a header found: how many input bytes were taken, up to the
        // header's last recognised byte; the rest of the input is the
        // header's tail and whatever followed it, for the transfer.
        std::size_t used = 0;
    };

    // Takes the next bytes from the line. Bytes that may begin a header are
    // held back until the following bytes decide.
    [[nodiscard]] Result feed(const std::uint8_t* data, std::size_t size);
    // Bytes held back that the line has not followed up: the screen gets them.
    [[nodiscard]] std::string release();
    [[nodiscard]] bool holding() const { return !held_.empty(); }

private:
    std::string held_;
};

}  // namespace rurida::tool
