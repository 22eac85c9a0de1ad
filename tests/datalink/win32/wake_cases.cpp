// A TCP connection whose far end sends, and a COM port whose far port
// writes when the joined pair is there.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "datalink/wake_cases.h"
#include "datalink/win32/com_lines.h"
#include "datalink/win32/loopback.h"
#include "zedive32.h"

namespace dltest {

namespace {

SOCKET peer = INVALID_SOCKET;
SOCKET ours = INVALID_SOCKET;
constexpr std::int32_t FAR_COM = 889;

}  // namespace

std::vector<WakeCase> host_wake_cases(std::int32_t port) {
    std::vector<WakeCase> cases = {
        {"TCP: the peer sends",
         [port] {
             // Small socket buffers: a peer that reads nothing soon leaves
             // the port's queue full.
             connect_loopback(ours, peer, 8192);
             ASSERT_EQ(dl_open_socket(port, ours), DL_OK);
         },
         [] { (void)send(peer, "!", 1, 0); },
         [port] {
             (void)dl_close(port);
             closesocket(ours);
             closesocket(peer);
             WSACleanup();
         }},
    };
    if (!com_line(1).empty()) {
        cases.push_back({"COM port: the joined port writes",
                         [port] {
                             ASSERT_EQ(dl_open_device(port, com_line(0).c_str(), "115200"), DL_OK);
                             ASSERT_EQ(dl_open_device(FAR_COM, com_line(1).c_str(), "115200"), DL_OK);
                             (void)dl_purge(port, 2);
                         },
                         [] { (void)dl_write(FAR_COM, 1, "!"); },
                         [port] {
                             (void)dl_close(port);
                             (void)dl_close(FAR_COM);
                         }});
    }
    return cases;
}

}  // namespace dltest
