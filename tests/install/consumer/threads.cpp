// A program built against an installed RURIDA32 with find_package: sends one
// file with ZMODEM over an in-memory null-modem cable to a receiver in the
// same process, each end in its own thread with the blocking call, and
// compares what arrived with what was sent.
//
//   threads FILE DIRECTORY/   (short relative names: file_name holds 63)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <rurida32.h>

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: threads FILE DIRECTORY/\n");
        return 64;
    }
    if (dl_open_null_modem(1, 2, nullptr) != DL_OK) {
        std::fprintf(stderr, "threads: no cable\n");
        return 1;
    }
    std::int32_t sent = -1;
    std::int32_t received = -1;
    std::thread sender([&] { sent = zelkxfer_files(1, XFER_SEND, XFER_PROTO_ZMODEM, argv[1], nullptr); });
    std::thread receiver([&] { received = zelkxfer_files(2, XFER_RECEIVE, XFER_PROTO_ZMODEM, argv[2], nullptr); });
    sender.join();
    receiver.join();
    dl_close(1);
    dl_close(2);
    std::printf("sender status %d, receiver status %d\n", static_cast<int>(sent), static_cast<int>(received));
    if (sent != XFER_COMPLETE || received != XFER_COMPLETE) return 1;

    const std::string source(argv[1]);
    const std::string path = std::string(argv[2]) + source.substr(source.rfind('/') + 1);
    const std::string expected = read_whole(source);
    const std::string got = read_whole(path);
    if (got != expected) {
        std::fprintf(stderr, "threads: %s (%zu bytes) differs from %s (%zu bytes)\n", path.c_str(),
                     got.size(), source.c_str(), expected.size());
        return 1;
    }
    std::printf("%s: %zu bytes received intact\n", path.c_str(), got.size());
    return 0;
}
