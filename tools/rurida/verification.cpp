#include "verification.h"

#include <fstream>
#include <vector>

namespace rurida::tool {

namespace {
constexpr std::int64_t kLargestBlock = 1024;
}

Verification verify_file(const std::string& source, const std::string& received, bool allow_padding) {
    Verification v;
    std::ifstream a(source, std::ios::binary);
    std::ifstream b(received, std::ios::binary);
    if (!b) return v;
    if (!a) {
        v.verdict = Verdict::damaged;
        return v;
    }
    std::vector<char> ba(65536), bb(65536);
    std::int64_t pos = 0;
    for (;;) {
        a.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        b.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const std::int64_t na = a.gcount();
        const std::int64_t nb = b.gcount();
        const std::int64_t common = std::min(na, nb);
        for (std::int64_t i = 0; i < common; ++i) {
            if (ba[static_cast<std::size_t>(i)] != bb[static_cast<std::size_t>(i)]) {
                v.verdict = Verdict::damaged;
                v.first_difference = pos + i;
                v.received_size = pos + nb;
                return v;
            }
        }
        pos += common;
        if (na != nb) {
            if (nb < na) {
                v.received_size = pos;
                v.verdict = Verdict::incomplete;
                // The source goes on; the received file has ended.
                return v;
            }
            // The received file goes on past the source's end: only padding may follow.
            std::vector<char> tail(bb.begin() + common, bb.begin() + nb);
            while (b.read(bb.data(), static_cast<std::streamsize>(bb.size())) || b.gcount() > 0) {
                tail.insert(tail.end(), bb.begin(), bb.begin() + b.gcount());
                if (static_cast<std::int64_t>(tail.size()) > kLargestBlock) break;
            }
            v.received_size = pos + static_cast<std::int64_t>(tail.size());
            bool pad = allow_padding && static_cast<std::int64_t>(tail.size()) <= kLargestBlock &&
                       (tail[0] == 0x1A || tail[0] == 0);
            for (char c : tail) pad = pad && c == tail[0];
            v.verdict = pad ? Verdict::padded : Verdict::damaged;
            if (!pad) v.first_difference = pos;
            return v;
        }
        if (na == 0) break;
    }
    v.received_size = pos;
    v.verdict = Verdict::identical;
    return v;
}

const char* verdict_text(Verdict v) {
    switch (v) {
    case Verdict::identical: return "identical";
    case Verdict::padded: return "identical, with the padding of its last block";
    case Verdict::incomplete: return "incomplete";
    case Verdict::missing: return "missing";
    case Verdict::damaged: return "DAMAGED";
    }
    return "?";
}

}  // namespace rurida::tool
