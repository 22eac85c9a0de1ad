#include "verification.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host.h"

namespace rurida::tool {

namespace {

constexpr std::int64_t kLargestBlock = 1024;

// Plain descriptors rather than streams: a stream would bring the locale
// machinery into the command, and its pages with it.
class Reader {
public:
    explicit Reader(const std::string& path) : fd_(host::open_file(path, host::Open::read)) {}
    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // Fills `buffer` up to its size unless the file ends first; a read error
    // counts as the end, as a stream would take it.
    [[nodiscard]] std::int64_t read(std::vector<char>& buffer) {
        std::size_t got = 0;
        while (fd_ >= 0 && got < buffer.size()) {
            const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    }

private:
    int fd_;
};

}  // namespace

Verification verify_file(const std::string& source, const std::string& received, bool allow_padding) {
    Verification v;
    Reader a(source);
    Reader b(received);
    if (!b.is_open()) return v;
    if (!a.is_open()) {
        v.verdict = Verdict::damaged;
        return v;
    }
    std::vector<char> ba(65536), bb(65536);
    std::int64_t pos = 0;
    for (;;) {
        const std::int64_t na = a.read(ba);
        const std::int64_t nb = b.read(bb);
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
            for (std::int64_t more = b.read(bb); more > 0; more = b.read(bb)) {
                tail.insert(tail.end(), bb.begin(), bb.begin() + more);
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
