// A socketpair whose far end sends.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>

#include "datalink/posix/socket_pair.h"
#include "datalink/wake_cases.h"
#include "zedive32.h"

namespace dltest {

namespace {
// The callbacks of the case share this pair: open makes it, peer_writes sends on its far end and
// close drops it, so one case at a time can be open.
std::unique_ptr<SocketPair> line;
}  // namespace

std::vector<WakeCase> host_wake_cases(std::int32_t port) {
    return {
        {"socketpair: the peer sends",
         [port] {
             line = std::make_unique<SocketPair>();
             ASSERT_TRUE(line->open(port));
         },
         [] { (void)send(line->peer, "!", 1, 0); },
         [port] {
             (void)dl_close(port);
             // Dropped only after dl_close has given up the port.
             line.reset();
         }},
    };
}

}  // namespace dltest
