// TCP ports: both ends of a loopback connection.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <gtest/gtest.h>

#include <cstring>

#include "datalink/link_ends.h"
#include "datalink/win32/loopback.h"
#include "zedive32.h"

namespace {

using namespace dltest;

// Checks ports laid over connected TCP sockets by setting what one end writes against what the
// other end reads, peeks or reports. Each test starts with a fresh loopback pair, opens ports over
// one or both ends and closes them again before the fixture closes the sockets. Data arrives
// asynchronously, so the tests poll the port status with short waits, up to a fixed number of
// rounds, before they assert.
constexpr std::int32_t A = 920;
constexpr std::int32_t B = 921;
constexpr std::int32_t FREE = 922;

class Loopback : public ::testing::Test {
protected:
    void SetUp() override { connect_loopback(client, server); }
    // Runs even when SetUp failed halfway, so the INVALID_SOCKET defaults tell which ends exist.
    // WSACleanup comes last and pairs with the WSAStartup in connect_loopback.
    void TearDown() override {
        if (client != INVALID_SOCKET) closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
        WSACleanup();
    }
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

TEST_F(Loopback, BytesCrossBothWaysIntactAndTheSocketsStayTheCallers) {
    ASSERT_EQ(dl_open_socket(A, client), DL_OK);
    ASSERT_EQ(dl_open_socket(B, server), DL_OK);
    const Bytes to_b = pattern(400000, 41);
    const Bytes to_a = pattern(300000, 42);
    Bytes got_b;
    Bytes got_a;
    EXPECT_TRUE(pump(A, B, to_b, to_a, got_b, got_a, 1));
    EXPECT_EQ(got_b, to_b);
    EXPECT_EQ(got_a, to_a);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    // Still open, and blocking again.
    ASSERT_EQ(send(client, "z", 1, 0), 1);
    char c = 0;
    ASSERT_EQ(recv(server, &c, 1, 0), 1);
    EXPECT_EQ(c, 'z');
}

TEST_F(Loopback, PeekShowsInPlaceWhatReadsWouldTake) {
    ASSERT_EQ(dl_open_socket(A, client), DL_OK);
    ASSERT_EQ(dl_open_socket(B, server), DL_OK);
    bool split_seen = false;
    EXPECT_TRUE(peek_through(A, B, pattern(200000, 43), 1, split_seen));
    EXPECT_EQ(dl_close(B), DL_OK);
    // Closing port B left its socket open, so this shutdown is what lets A see the end of the
    // connection.
    shutdown(server, SD_BOTH);
    const std::uint8_t* bytes = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by dl_peek.
    std::int32_t count = -1;
    std::int32_t rc = DL_OK;
    for (int tries = 0; tries < 50 && rc == DL_OK; ++tries) {
        rc = dl_peek(A, &bytes, &count);
        if (rc == DL_OK) (void)dl_wait(A, 1);
    }
    EXPECT_EQ(rc, DL_EHUNGUP) << "the peer has gone and nothing is left";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dl_close(A), DL_OK);
}

TEST_F(Loopback, PeerThatHangsUpIsAnErrorAfterTheLastBytes) {
    ASSERT_EQ(dl_open_socket(A, client), DL_OK);
    ASSERT_EQ(send(server, "last", 4, 0), 4);
    closesocket(server);
    // Keeps TearDown from closing the same handle twice.
    server = INVALID_SOCKET;
    std::int32_t rc = DL_OK;
    // All four bytes must have arrived before the read below asks for four.
    for (int i = 0; i < 100 && status_of(A, &rc).words[DL_STATUS_RX_WAITING] < 4; ++i) (void)dl_wait(A, 1);
    std::uint8_t got[4];
    ASSERT_EQ(dl_read(A, 4, got), DL_OK) << "bytes sent before the hang-up are delivered";
    EXPECT_EQ(std::memcmp(got, "last", 4), 0);
    for (int i = 0; i < 100 && rc == DL_OK; ++i) {
        (void)dl_wait(A, 1);
        (void)status_of(A, &rc);
    }
    EXPECT_EQ(rc, DL_EHUNGUP);
    EXPECT_EQ(dl_write(A, 1, "x"), DL_EHUNGUP);
    EXPECT_EQ(dl_close(A), DL_OK);
}

TEST_F(Loopback, PurgeEmptiesEachSide) {
    ASSERT_EQ(dl_open_socket(A, client), DL_OK);
    ASSERT_EQ(dl_open_socket(B, server), DL_OK);
    const Bytes bytes = pattern(3000, 43);
    ASSERT_EQ(dl_write(A, 3000, bytes.data()), DL_OK);
    for (int i = 0; i < 100 && status_of(B).words[DL_STATUS_RX_WAITING] < 3000; ++i) (void)dl_wait(B, 1);
    // The purge must find all 3000 bytes already received; later arrivals would end up in front of
    // "ok".
    ASSERT_EQ(status_of(B).words[DL_STATUS_RX_WAITING], 3000u);
    EXPECT_EQ(dl_purge(B, 0), DL_OK);
    EXPECT_EQ(status_of(B).words[DL_STATUS_RX_WAITING], 0u);
    // Shows that a purged port goes on receiving, and that the next bytes read are the new ones.
    ASSERT_EQ(dl_write(A, 2, "ok"), DL_OK);
    for (int i = 0; i < 100 && status_of(B).words[DL_STATUS_RX_WAITING] < 2; ++i) (void)dl_wait(B, 1);
    std::uint8_t got[2];
    ASSERT_EQ(dl_read(B, 2, got), DL_OK);
    EXPECT_EQ(std::memcmp(got, "ok", 2), 0);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

TEST_F(Loopback, OnlyStreamSocketsAreTaken) {
    const SOCKET datagram = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(datagram, INVALID_SOCKET);
    EXPECT_EQ(dl_open_socket(FREE, datagram), DL_EINVAL);
    EXPECT_EQ(dl_open_socket(FREE, INVALID_SOCKET), DL_EINVAL);
    EXPECT_EQ(dl_open_socket(-1, client), DL_EINVAL);
    // None of the refused opens may leave a port registered under the number.
    EXPECT_EQ(dl_services(0)->find_port(FREE), nullptr);
    closesocket(datagram);
    ASSERT_EQ(dl_open_socket(A, client), DL_OK);
    // The number is taken by the first socket, so a second valid socket is refused too.
    EXPECT_EQ(dl_open_socket(A, server), DL_EINUSE);
    EXPECT_EQ(dl_close(A), DL_OK);
}

}  // namespace
