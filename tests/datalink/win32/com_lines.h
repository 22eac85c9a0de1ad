// The COM ports the tests may use, named by RURIDA_COM_LINES as
// "COM5,COM6,COM7": the first two joined by a line (under wine, two ptys that
// socat joins), the third one whose far side sends "last", reads three bytes
// and hangs up.
#pragma once

#include <cstdlib>
#include <string>

namespace dltest {

// The n-th name, or "" when there is none.
inline std::string com_line(std::size_t n) {
    const char* names = std::getenv("RURIDA_COM_LINES");
    std::string text = names != nullptr ? names : "";
    for (; n > 0; --n) {
        const auto comma = text.find(',');
        if (comma == std::string::npos) return "";
        text.erase(0, comma + 1);
    }
    return text.substr(0, text.find(','));
}

}  // namespace dltest
