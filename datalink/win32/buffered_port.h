// What the Windows ports (COM ports, sockets) share: a receive buffer that
// the device's reads fill, and the calls that take from it. Each port says
// how its device fills the buffer and how its queued output moves on,
// which these calls do first.
#pragma once

#include <cstdint>
#include <mutex>

#include "datalink/port.h"
#include "datalink/rx_buffer.h"

namespace zedive {

class BufferedPort : public Port {
public:
    std::int32_t read(std::int32_t count, std::uint8_t* buffer) final {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        move_output();
        const auto want = static_cast<std::size_t>(count);
        if (want == 0) {
            if (held() == 0) fill();
            return DL_OK;
        }
        rx_.reserve(want);
        for (int tries = 0; tries < 4 && held() < want && fault_ == Fault::NONE; ++tries) {
            const std::size_t before = held();
            fill();
            if (held() == before) break;
        }
        if (held() < want) {
            if (held() == 0 && fault_ != Fault::NONE) return fault_code();
            return DL_EUNDERRUN;
        }
        rx_.take(buffer, want);
        return DL_OK;
    }

    std::int32_t peek(const std::uint8_t*& bytes, std::uint32_t& count) final {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        move_output();
        if (held() == 0) fill();
        bytes = rx_.front();
        count = static_cast<std::uint32_t>(held());
        return count != 0 ? DL_OK : fault_code();
    }

    std::int32_t consume(std::uint32_t count) final {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return DL_ENOPORT;
        if (count > held()) return DL_EUNDERRUN;
        rx_.consume(count);
        return DL_OK;
    }

protected:
    enum class Fault { NONE, HUNGUP, DEVICE };

    explicit BufferedPort(std::size_t rx_capacity) : rx_(rx_capacity) {}

    // Takes into the receive buffer what the device holds, as far as it
    // fits; a failure sets `fault_`. Called with the mutex held.
    virtual void fill() = 0;
    // Hands the device what it takes now of the queued output. Called with
    // the mutex held.
    virtual void move_output() = 0;

    [[nodiscard]] std::size_t held() const { return rx_.held(); }
    [[nodiscard]] std::int32_t fault_code() const {
        return fault_ == Fault::DEVICE ? DL_EDEVICE : fault_ == Fault::HUNGUP ? DL_EHUNGUP : DL_OK;
    }

    std::mutex mutex_;
    bool closed_ = false;
    Fault fault_ = Fault::NONE;
    RxBuffer rx_;
    ReportedInput reported_input_;
};

}  // namespace zedive
