// A socketpair whose far end sends.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "datalink/wake_cases.h"
#include "zedive32.h"

namespace dltest {

namespace {
int sv[2] = {-1, -1};
}  // namespace

std::vector<WakeCase> host_wake_cases(std::int32_t port) {
    return {
        {"socketpair: the peer sends",
         [port] {
             ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
             ASSERT_EQ(dl_open_fd(port, sv[0], sv[0]), DL_OK);
         },
         [] { (void)send(sv[1], "!", 1, 0); },
         [port] {
             (void)dl_close(port);
             close(sv[0]);
             close(sv[1]);
         }},
    };
}

}  // namespace dltest
