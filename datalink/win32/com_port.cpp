// Serial ports on Windows ("COMn", "\\.\COMn").
//
// The handle is opened for overlapped I/O and its timeouts make a read
// return at once with what the driver holds. Reads take only what
// ClearCommError says is waiting, so they complete during the call. Writes
// go into the port's own transmit queue, whose front is handed to one
// overlapped write at a time: the queue drains while the caller does other
// things, and the bytes it holds are what the port reports as waiting to be
// transmitted (a driver's own output count is not to be trusted: on wine's
// pty-backed ports it is always 0). WaitCommEvent ends at once, aborted, on
// those ports too, so a wait looks at the line every millisecond.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datalink/clock.h"
#include "datalink/device_settings.h"
#include "datalink/port_table.h"
#include "datalink/win32/buffered_port.h"

namespace zedive {
namespace {

constexpr std::size_t RX_BUFFER = 65536;
constexpr std::uint64_t DRAIN_LIMIT_NS = 2000000000;  // close waits at most 2 s
constexpr DWORD READ_COMPLETION_MS = 50;              // a read of waiting bytes that pends anyway
constexpr DWORD LOOK_MS = 1;                          // how often a wait looks at the line
constexpr std::size_t SMALL_WRITE = 50;

// How a serial driver says that the line's far side has gone: wine's pty
// ports give these once the pty's master is closed.
[[nodiscard]] bool hung_up(DWORD error) {
    return error == ERROR_NOT_READY || error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_HANDLE_EOF || error == ERROR_BAD_COMMAND;
}

// "COM3" becomes "\\.\COM3", which also reaches ports above COM9; any other
// name is used as given.
[[nodiscard]] std::string device_name(const char* path) {
    const std::string name(path);
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && std::all_of(name.begin() + 3, name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return "\\\\.\\" + name;
    }
    return name;
}

void apply_settings(DCB& d, const DeviceSettings& s) {
    d.fBinary = TRUE;
    // Parity is generated but not checked: a byte is never replaced, and the
    // protocols' own checks catch a damaged one.
    d.fParity = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fAbortOnError = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDsrSensitivity = FALSE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    if (!s.keep_speed) d.BaudRate = s.speed;
    d.ByteSize = static_cast<BYTE>(s.data_bits);
    d.Parity = s.parity == 'E' ? EVENPARITY : s.parity == 'O' ? ODDPARITY : NOPARITY;
    d.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    const bool rtscts = s.flow == DeviceSettings::Flow::RTSCTS;
    const bool xonxoff = s.flow == DeviceSettings::Flow::XONXOFF;
    d.fOutxCtsFlow = rtscts ? TRUE : FALSE;
    d.fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d.fOutX = xonxoff ? TRUE : FALSE;
    d.fInX = xonxoff ? TRUE : FALSE;
    d.fTXContinueOnXoff = TRUE;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = 2048;
    d.XoffLim = 512;
}

// Whether the driver took every setting: a pty behind wine keeps 8N1 and
// says nothing when told otherwise.
[[nodiscard]] bool took_settings(const DCB& got, const DeviceSettings& s) {
    DCB want = got;
    apply_settings(want, s);
    if (!s.keep_speed && got.BaudRate != want.BaudRate) return false;
    return got.ByteSize == want.ByteSize && got.Parity == want.Parity && got.StopBits == want.StopBits &&
           got.fOutxCtsFlow == want.fOutxCtsFlow && got.fOutX == want.fOutX && got.fInX == want.fInX;
}

class ComPort final : public BufferedPort {
public:
    ComPort(HANDLE handle, const DCB& saved_dcb, const COMMTIMEOUTS& saved_timeouts)
        : BufferedPort(RX_BUFFER), handle_(handle), saved_dcb_(saved_dcb), saved_timeouts_(saved_timeouts) {
        read_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        write_ov_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~ComPort() override {
        if (read_ov_.hEvent != nullptr) CloseHandle(read_ov_.hEvent);
        if (write_ov_.hEvent != nullptr) CloseHandle(write_ov_.hEvent);
    }

    [[nodiscard]] bool usable() const { return read_ov_.hEvent != nullptr && write_ov_.hEvent != nullptr; }

    std::int32_t status(LinkStatus& status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        poll_write();
        if (held() == 0) fill();
        const auto waiting = static_cast<std::uint32_t>(held() + driver_waiting_);
        fill_status(status, waiting, static_cast<std::uint32_t>(tx_len_));
        if (fault_ == Fault::DEVICE) return DL_EDEVICE;
        if (waiting == 0) return fault_code();
        return DL_OK;
    }

    std::int32_t write(std::int32_t count, const std::uint8_t* buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        poll_write();
        if (fault_ != Fault::NONE) return fault_code();
        const auto length = static_cast<std::size_t>(count);
        if (length > DL_TX_QUEUE_SIZE - tx_len_) return DL_EQUEUEFULL;
        if (tx_len_ != 0 || length >= SMALL_WRITE) bulk_since_purge_ = true;
        // Bytes of a pending write stay where they are; new ones go behind.
        std::memcpy(tx_ + tx_len_, buffer, length);
        tx_len_ += length;
        start_write();
        poll_write();
        return fault_ == Fault::NONE ? DL_OK : fault_code();
    }

    std::int32_t purge(std::int32_t which) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        if (which == 0 || which == 2) {
            PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
            rx_.clear();
            driver_waiting_ = 0;
        }
        if (which == 1 || which == 2) {
            cancel_write();
            // Short writes onto an empty queue (a greeting before a transfer,
            // a header) are no stale stream; a COM port on a pty would lose
            // what its master has not read yet.
            if (bulk_since_purge_) PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
            bulk_since_purge_ = false;
            tx_len_ = 0;
        }
        return DL_OK;
    }

    std::int32_t wait(std::int32_t ticks, const Gather& gather) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        poll_write();
        const bool full = tx_len_ == DL_TX_QUEUE_SIZE;
        // What the driver got since goes into the buffer first: it is new input.
        if (full && held() != 0) fill();
        const bool input_at_start = held() != 0 && reported_input_.ends_wait(rx_.version(), full);
        if (input_at_start || driver_waiting_ != 0 || fault_ != Fault::NONE || ticks == 0) return DL_OK;
        // Held input ends the wait only once more has come.
        const std::uint64_t version_at_start = rx_.version();
        const bool manual = clock::is_manual();
        const std::uint64_t start_tick = clock::now_ticks();
        const std::uint64_t end_ns = clock::monotonic_ns() + clock::wait_limit_ns(ticks, gather.limit_ns);
        const bool gathering = !manual && gather.bytes > 1 && gather.ns > 0;
        const std::size_t queued_at_start = tx_len_;
        std::uint64_t gather_end_ns = 0;
        for (;;) {
            fill();
            if (fault_ != Fault::NONE) return DL_OK;
            if (tx_len_ < queued_at_start) return DL_OK;  // room opened
            const std::uint64_t now = clock::monotonic_ns();
            if (held() != 0 && rx_.version() != version_at_start) {
                if (!gathering || held() >= gather.bytes) return DL_OK;
                if (gather_end_ns == 0) gather_end_ns = now + gather.ns;
                if (now >= gather_end_ns) return DL_OK;
            }
            if (now >= end_ns) return DL_OK;
            if (manual && clock::now_ticks() - start_tick >= static_cast<std::uint64_t>(ticks)) return DL_OK;
            const bool writing = in_flight_ != 0;
            lock.unlock();
            if (writing) {
                WaitForSingleObject(write_ov_.hEvent, LOOK_MS);
            } else {
                Sleep(LOOK_MS);
            }
            lock.lock();
            if (closed_) return DL_ENOPORT;
            poll_write();
        }
    }

    std::int32_t close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        closed_ = true;
        const std::uint64_t end_ns = clock::monotonic_ns() + DRAIN_LIMIT_NS;
        poll_write();
        while (tx_len_ != 0 && fault_ == Fault::NONE && clock::monotonic_ns() < end_ns) {
            WaitForSingleObject(write_ov_.hEvent, LOOK_MS);
            poll_write();
        }
        const std::int32_t rc = fault_ == Fault::DEVICE ? DL_EDEVICE : DL_OK;
        cancel_write();
        SetCommState(handle_, &saved_dcb_);
        SetCommTimeouts(handle_, &saved_timeouts_);
        CloseHandle(handle_);
        return rc;
    }

private:
    void set_fault(DWORD error) {
        if (fault_ != Fault::NONE) return;
        fault_ = hung_up(error) ? Fault::HUNGUP : Fault::DEVICE;
        // A link that has gone takes nothing more: what is queued is lost.
        cancel_write();
        tx_len_ = 0;
    }

    void move_output() override { poll_write(); }

    // Takes into the receive buffer what the driver holds, as far as it fits.
    void fill() override {
        if (fault_ != Fault::NONE) return;
        DWORD errors = 0;
        COMSTAT comstat{};
        if (ClearCommError(handle_, &errors, &comstat) == 0) {
            set_fault(GetLastError());
            return;
        }
        driver_waiting_ = comstat.cbInQue;
        if (comstat.cbInQue == 0) return;
        std::uint8_t* const end = rx_.free_end();
        const DWORD space = static_cast<DWORD>(rx_.space());
        const DWORD want = std::min<DWORD>(space, comstat.cbInQue);
        if (want == 0) return;
        ResetEvent(read_ov_.hEvent);
        DWORD got = 0;
        if (ReadFile(handle_, end, want, nullptr, &read_ov_) == 0) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                set_fault(error);
                return;
            }
            // The bytes are there, so this ends at once; give up after a while.
            if (WaitForSingleObject(read_ov_.hEvent, READ_COMPLETION_MS) != WAIT_OBJECT_0) {
                CancelIoEx(handle_, &read_ov_);
            }
        }
        if (GetOverlappedResult(handle_, &read_ov_, &got, TRUE) == 0) {
            const DWORD error = GetLastError();
            if (error != ERROR_OPERATION_ABORTED) set_fault(error);
        }
        rx_.filled(got);
        driver_waiting_ = comstat.cbInQue > got ? comstat.cbInQue - got : 0;
    }

    // Hands the queue to the driver when no write is pending.
    void start_write() {
        if (in_flight_ != 0 || tx_len_ == 0 || fault_ != Fault::NONE) return;
        ResetEvent(write_ov_.hEvent);
        if (WriteFile(handle_, tx_, static_cast<DWORD>(tx_len_), nullptr, &write_ov_) == 0 &&
            GetLastError() != ERROR_IO_PENDING) {
            set_fault(GetLastError());
            return;
        }
        in_flight_ = tx_len_;
    }

    // Takes a finished write off the front of the queue and starts the next.
    void poll_write() {
        if (in_flight_ == 0 || !HasOverlappedIoCompleted(&write_ov_)) return;
        DWORD written = 0;
        const BOOL ok = GetOverlappedResult(handle_, &write_ov_, &written, FALSE);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        written = std::min<DWORD>(written, static_cast<DWORD>(in_flight_));
        std::memmove(tx_, tx_ + written, tx_len_ - written);
        tx_len_ -= written;
        in_flight_ = 0;
        if (!ok && error != ERROR_OPERATION_ABORTED) {
            set_fault(error);
            return;
        }
        start_write();
    }

    // Ends a pending write; what it had not written stays queued.
    void cancel_write() {
        if (in_flight_ == 0) return;
        CancelIoEx(handle_, &write_ov_);
        DWORD written = 0;
        GetOverlappedResult(handle_, &write_ov_, &written, TRUE);
        written = std::min<DWORD>(written, static_cast<DWORD>(in_flight_));
        std::memmove(tx_, tx_ + written, tx_len_ - written);
        tx_len_ -= written;
        in_flight_ = 0;
    }

    HANDLE handle_;
    DCB saved_dcb_;
    COMMTIMEOUTS saved_timeouts_;
    // Written since the last purge of the transmit side other than in short
    // writes onto an empty queue.
    bool bulk_since_purge_ = false;

    OVERLAPPED read_ov_{};
    std::uint32_t driver_waiting_ = 0;  // what the driver held beyond the buffer at the last look

    OVERLAPPED write_ov_{};
    std::uint8_t tx_[DL_TX_QUEUE_SIZE];
    std::size_t tx_len_ = 0;     // queued bytes, the pending write's at the front
    std::size_t in_flight_ = 0;  // bytes of the pending write
};

}  // namespace
}  // namespace zedive

extern "C" ZEDIVE32_API int32_t DL_CALL dl_open_device(int32_t port, const char* path, const char* settings) {
    using namespace zedive;
    if (port < 0 || path == nullptr || *path == '\0') return DL_EINVAL;
    DeviceSettings wanted;
    if (const std::int32_t rc = parse_device_settings(settings, wanted); rc != DL_OK) return rc;
    if (is_open(port)) return DL_EINUSE;
    const std::string name = device_name(path);
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return DL_EOPEN;
    DCB saved{};
    saved.DCBlength = sizeof saved;
    COMMTIMEOUTS saved_timeouts{};
    if (GetCommState(handle, &saved) == 0 || GetCommTimeouts(handle, &saved_timeouts) == 0) {
        CloseHandle(handle);
        return DL_EOPEN;  // not a serial device
    }
    DCB dcb = saved;
    apply_settings(dcb, wanted);
    DCB got{};
    got.DCBlength = sizeof got;
    if (SetCommState(handle, &dcb) == 0 || GetCommState(handle, &got) == 0 || !took_settings(got, wanted)) {
        SetCommState(handle, &saved);
        CloseHandle(handle);
        return DL_ESETTINGS;
    }
    // A read returns at once with what is there; writes never time out,
    // since they pend while the caller goes on.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (SetCommTimeouts(handle, &timeouts) == 0) {
        SetCommState(handle, &saved);
        CloseHandle(handle);
        return DL_EOPEN;
    }
    auto p = std::make_shared<ComPort>(handle, saved, saved_timeouts);
    if (!p->usable()) {
        (void)p->close();
        return DL_ENOMEM;
    }
    const std::int32_t rc = insert(port, p);
    if (rc != DL_OK) (void)p->close();
    return rc;
}
