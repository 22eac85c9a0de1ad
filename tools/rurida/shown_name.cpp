#include "shown_name.h"

#include <cstdint>

namespace rurida::tool {

namespace {

// Length of the valid UTF-8 character at the start of `s`, 0 when there is
// none (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or a character cut short).
std::size_t utf8_length(std::string_view s, std::uint32_t& code) {
    const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, code = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, code = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

void append_hex(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string shown(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto byte = static_cast<std::uint8_t>(name[i]);
        if (byte >= 0x80) {
            std::uint32_t code = 0;
            const std::size_t n = utf8_length(name.substr(i), code);
            if (n == 0 || code <= 0x9F) {
                // An 8-bit terminal takes 0x9B alone, and some UTF-8 ones its
                // encoded form, as the start of a control sequence.
                const std::size_t bad = n == 0 ? 1 : n;
                for (std::size_t k = 0; k < bad; ++k) append_hex(out, static_cast<std::uint8_t>(name[i + k]));
                i += bad;
            } else {
                out.append(name.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (byte) {
        case 0x1B: out += "\\e"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                append_hex(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            break;
        }
        ++i;
    }
    return out;
}

}  // namespace rurida::tool
