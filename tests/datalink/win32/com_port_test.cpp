// COM ports: two joined by a line, and one whose far side hangs up
// (com_lines.h).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "datalink/link_ends.h"
#include "datalink/win32/com_lines.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t A = 900;
constexpr std::int32_t B = 901;
constexpr std::int32_t FREE = 902;

struct ComPair {
    std::string a;
    std::string b;
};

// The two joined ports, or empty names when the line is not there.
ComPair com_pair() {
    ComPair pair{com_line(0), com_line(1)};
    if (pair.b.empty()) pair.a.clear();
    return pair;
}

#define REQUIRE_COM_PAIR(pair)       \
    const ComPair pair = com_pair(); \
    if (pair.a.empty()) GTEST_SKIP() << "RURIDA_COM_LINES names no two joined COM ports"

// What the driver holds as the port's line settings.
DCB settings_of(const std::string& name) {
    DCB d{};
    d.DCBlength = sizeof d;
    const std::string path = "\\\\.\\" + name;
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        GetCommState(h, &d);
        CloseHandle(h);
    }
    return d;
}

// Opens both ports, with nothing left on the line from an earlier test.
::testing::AssertionResult open_pair(const ComPair& pair, const char* settings_a, const char* settings_b) {
    if (const std::int32_t rc = dl_open_device(A, pair.a.c_str(), settings_a); rc != DL_OK) {
        return ::testing::AssertionFailure() << "open " << pair.a << ": " << rc;
    }
    if (const std::int32_t rc = dl_open_device(B, pair.b.c_str(), settings_b); rc != DL_OK) {
        (void)dl_close(A);
        return ::testing::AssertionFailure() << "open " << pair.b << ": " << rc;
    }
    for (int quiet = 0; quiet < 3;) {
        (void)dl_wait(B, 1);
        const bool any =
            status_of(A).words[DL_STATUS_RX_WAITING] + status_of(B).words[DL_STATUS_RX_WAITING] != 0;
        (void)dl_purge(A, 2);
        (void)dl_purge(B, 2);
        quiet = any ? 0 : quiet + 1;
    }
    return ::testing::AssertionSuccess();
}

// Waits, a tick at a time, until `port` has `count` bytes waiting.
bool await_input(std::int32_t port, std::uint32_t count) {
    for (int i = 0; i < 200; ++i) {
        if (status_of(port).words[DL_STATUS_RX_WAITING] >= count) return true;
        (void)dl_wait(port, 1);
    }
    return false;
}

TEST(ComPort, BytesCrossBothWaysIntact) {
    REQUIRE_COM_PAIR(pair);
    // "\\.\COMn" names the same port as "COMn".
    const ComPair full{pair.a, "\\\\.\\" + pair.b};
    ASSERT_TRUE(open_pair(full, "115200,8N1", "115200,8N1,rtscts"));
    // More than the transmit queue and the ptys hold, every byte value.
    const Bytes to_b = pattern(150000, 31);
    const Bytes to_a = pattern(120000, 32);
    Bytes got_b;
    Bytes got_a;
    EXPECT_TRUE(pump(A, B, to_b, to_a, got_b, got_a, 1));
    EXPECT_EQ(got_b, to_b);
    EXPECT_EQ(got_a, to_a);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

// Written until the line and the queue are full, then only waited on: the
// queue drains into the line as the far end reads, with no further write.
TEST(ComPort, QueuedBytesDrainWhileTheCallerWaits) {
    REQUIRE_COM_PAIR(pair);
    ASSERT_TRUE(open_pair(pair, "115200", "115200"));
    const Bytes out = pattern(1 << 20, 33);
    std::size_t sent = 0;
    while (status_of(A).words[DL_STATUS_TX_WAITING] < DL_TX_QUEUE_SIZE && sent + 1024 <= out.size()) {
        const std::uint32_t room = DL_TX_QUEUE_SIZE - status_of(A).words[DL_STATUS_TX_WAITING];
        const std::size_t n = std::min<std::size_t>(room, 1024);
        ASSERT_EQ(dl_write(A, static_cast<std::int32_t>(n), out.data() + sent), DL_OK);
        sent += n;
        if (status_of(A).words[DL_STATUS_TX_WAITING] != 0) (void)dl_wait(A, 1);
    }
    ASSERT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE))
        << "the line took all of " << sent << " bytes";
    EXPECT_EQ(dl_write(A, 1, out.data()), DL_EQUEUEFULL) << "the queue holds what the driver has not taken";
    Bytes in;
    for (int round = 0; round < 2000 && in.size() < sent; ++round) {
        const std::uint32_t waiting = status_of(B).words[DL_STATUS_RX_WAITING];
        if (waiting != 0) {
            const std::size_t old = in.size();
            in.resize(old + waiting);
            ASSERT_EQ(dl_read(B, static_cast<std::int32_t>(waiting), in.data() + old), DL_OK);
        }
        (void)dl_wait(A, 1);
    }
    ASSERT_EQ(in.size(), sent);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

TEST(ComPort, PurgeEmptiesEachSide) {
    REQUIRE_COM_PAIR(pair);
    ASSERT_TRUE(open_pair(pair, "115200", "115200"));
    const Bytes bytes = pattern(300, 34);
    ASSERT_EQ(dl_write(A, 300, bytes.data()), DL_OK);
    ASSERT_TRUE(await_input(B, 300));
    EXPECT_EQ(dl_purge(B, 0), DL_OK);
    EXPECT_EQ(status_of(B).words[DL_STATUS_RX_WAITING], 0u) << "the driver's input is gone too";
    std::uint8_t one = 0;
    EXPECT_EQ(dl_read(B, 1, &one), DL_EUNDERRUN);
    // After a purge the line goes on with what is written next.
    ASSERT_EQ(dl_write(A, 5, "after"), DL_OK);
    ASSERT_TRUE(await_input(B, 5));
    std::uint8_t got[5];
    ASSERT_EQ(dl_read(B, 5, got), DL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "after");
    EXPECT_EQ(dl_purge(A, 1), DL_OK);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

// A purge of the transmit side while a write is pending in the driver: the
// queue is empty at once, and what is written next arrives whole, last.
TEST(ComPort, PurgeOfAPendingWriteLeavesTheLineUsable) {
    REQUIRE_COM_PAIR(pair);
    ASSERT_TRUE(open_pair(pair, "115200", "115200"));
    const Bytes filler(1024, 0x55);
    for (int i = 0; i < 400 && status_of(A).words[DL_STATUS_TX_WAITING] < DL_TX_QUEUE_SIZE; ++i) {
        const std::uint32_t room = DL_TX_QUEUE_SIZE - status_of(A).words[DL_STATUS_TX_WAITING];
        ASSERT_EQ(dl_write(A, static_cast<std::int32_t>(std::min<std::uint32_t>(room, 1024)), filler.data()),
                  DL_OK);
        if (status_of(A).words[DL_STATUS_TX_WAITING] != 0) (void)dl_wait(A, 1);
    }
    ASSERT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
    EXPECT_EQ(dl_purge(A, 1), DL_OK);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    const Bytes mark = pattern(3000, 35);
    ASSERT_EQ(dl_write(A, 3000, mark.data()), DL_OK);
    // B takes everything: what the line held before the purge, then the mark.
    Bytes in;
    for (int quiet = 0, round = 0; quiet < 3 && round < 2000; ++round) {
        const std::uint32_t waiting = status_of(B).words[DL_STATUS_RX_WAITING];
        if (waiting == 0) {
            ++quiet;
            (void)dl_wait(B, 1);
            continue;
        }
        quiet = 0;
        const std::size_t old = in.size();
        in.resize(old + waiting);
        ASSERT_EQ(dl_read(B, static_cast<std::int32_t>(waiting), in.data() + old), DL_OK);
    }
    ASSERT_GE(in.size(), mark.size());
    EXPECT_TRUE(std::equal(mark.begin(), mark.end(), in.end() - static_cast<std::ptrdiff_t>(mark.size())));
    EXPECT_TRUE(std::all_of(in.begin(), in.end() - static_cast<std::ptrdiff_t>(mark.size()),
                            [](std::uint8_t b) { return b == 0x55; }))
        << "only filler came before the mark";
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

TEST(ComPort, SettingsAreTakenOrRefusedAndPutBack) {
    REQUIRE_COM_PAIR(pair);
    struct Case {
        const char* why;
        const char* settings;
        std::int32_t result;
        DWORD baud;  // expected while open (0: not checked)
        BOOL cts_flow;
    };
    const Case cases[] = {
        {"speed and frame", "115200,8N1", DL_OK, 115200, FALSE},
        {"speed alone", "9600", DL_OK, 9600, FALSE},
        {"hardware flow control", "57600,8N1,rtscts", DL_OK, 57600, TRUE},
        {"empty: the port's speed, 8N1", "", DL_OK, 0, FALSE},
        {"a pty keeps eight data bits without parity", "115200,7E1", DL_ESETTINGS, 0, FALSE},
        {"an unknown speed", "115201,8N1", DL_ESETTINGS, 0, FALSE},
        {"an unknown flow control", "115200,8N1,dtrdsr", DL_ESETTINGS, 0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const DCB before = settings_of(pair.a);
        ASSERT_EQ(dl_open_device(A, pair.a.c_str(), c.settings), c.result);
        if (c.result != DL_OK) {
            EXPECT_EQ(dl_close(A), DL_ENOPORT) << "a refused open leaves no port";
        } else {
            PortRecord* record = dl_services(A)->find_port(A);
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(dl_close(A), DL_OK);
        }
        const DCB after = settings_of(pair.a);
        EXPECT_EQ(after.BaudRate, before.BaudRate) << "the port's settings come back at close";
        EXPECT_EQ(after.fOutxCtsFlow, before.fOutxCtsFlow);
    }
    // While open, the port has what was asked for.
    for (const Case& c : cases) {
        if (c.result != DL_OK || c.baud == 0) continue;
        SCOPED_TRACE(c.why);
        ASSERT_EQ(dl_open_device(A, pair.a.c_str(), c.settings), DL_OK);
        // The port is held open exclusively on Windows; wine lets a second
        // handle read the settings.
        const DCB now = settings_of(pair.a);
        if (now.DCBlength != 0 && now.BaudRate != 0) {
            EXPECT_EQ(now.BaudRate, c.baud);
            EXPECT_EQ(now.fOutxCtsFlow, c.cts_flow);
            EXPECT_EQ(now.ByteSize, 8);
            EXPECT_EQ(now.Parity, NOPARITY);
        }
        EXPECT_EQ(dl_close(A), DL_OK);
    }
}

// A far side that hangs up: what came before is delivered, then every call
// that looks at the line says so.
TEST(ComPort, FarSideThatHangsUpIsAnErrorAfterTheLastBytes) {
    const std::string name = com_line(2);
    if (name.empty()) GTEST_SKIP() << "RURIDA_COM_LINES names no port whose far side hangs up";
    ASSERT_EQ(dl_open_device(A, name.c_str(), "115200"), DL_OK);
    ASSERT_TRUE(await_input(A, 4));
    std::uint8_t got[4];
    ASSERT_EQ(dl_read(A, 4, got), DL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "last");
    ASSERT_EQ(dl_write(A, 3, "bye"), DL_OK);
    std::int32_t rc = DL_OK;
    for (int i = 0; i < 100 && rc == DL_OK; ++i) {
        (void)dl_wait(A, 1);
        (void)status_of(A, &rc);
    }
    EXPECT_EQ(rc, DL_EHUNGUP);
    EXPECT_EQ(dl_write(A, 1, "x"), DL_EHUNGUP);
    EXPECT_EQ(dl_read(A, 1, got), DL_EHUNGUP);
    EXPECT_EQ(dl_close(A), DL_OK);
}

TEST(ComPort, OpenFailuresAreTheirCodes) {
    const struct {
        const char* why;
        std::int32_t port;
        const char* path;
        const char* settings;
        std::int32_t code;
    } cases[] = {
        {"a port that is not there", FREE, "COM199", "9600", DL_EOPEN},
        {"a device that is no serial port", FREE, "NUL", "9600", DL_EOPEN},
        {"settings that do not parse", FREE, "COM1", "9600,9Z9", DL_ESETTINGS},
        {"a null path", FREE, nullptr, "9600", DL_EINVAL},
        {"an empty path", FREE, "", "9600", DL_EINVAL},
        {"a negative port", -1, "COM1", "9600", DL_EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dl_open_device(c.port, c.path, c.settings), c.code);
        EXPECT_EQ(dl_services(0)->find_port(c.port), nullptr);
    }
}

}  // namespace
