#include "sample_set.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host.h"

namespace rurida::tool {

namespace {

// Plain descriptors rather than streams: a stream would bring the locale
// machinery into the command, and its pages with it.
bool write_file(const std::string& path, const std::string& data) {
    const int fd = host::open_file(path, host::Open::create_or_truncate);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (done < data.size()) errno = saved;
    return done == data.size() && closed;
}

// A fixed generator: the sample set is the same on every run.
std::string pseudo_random(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

}  // namespace

std::vector<std::string> make_sample_set(const std::string& directory, std::string& error) {
    std::string text;
    for (int i = 1; text.size() < 6000; ++i) {
        text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
    }
    std::string all_bytes;
    // Every value, with runs of the bytes that the protocols escape or that
    // flow control would swallow (CAN, DLE, XON, XOFF and their high-bit twins).
    for (int round = 0; round < 16; ++round) {
        for (int v = 0; v < 256; ++v) all_bytes += static_cast<char>(v);
    }
    for (unsigned char v : {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93, 0x7F, 0xFF, 0x0D, 0x8D}) {
        all_bytes += std::string(64, static_cast<char>(v));
    }
    const struct {
        const char* name;
        std::string data;
    } files[] = {
        {"notes.txt", text},
        {"all-bytes.bin", all_bytes},
        {"random-96k.bin", pseudo_random(96 * 1024 + 37, 0x2545F491u)},
        {"block-1025.bin", pseudo_random(1025, 7)},
        {"empty.dat", ""},
    };
    std::vector<std::string> paths;
    for (const auto& f : files) {
        const std::string path = directory + "/" + f.name;
        if (!write_file(path, f.data)) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return {};
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace rurida::tool
