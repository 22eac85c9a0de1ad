// The receive buffer of the ports that read a device in large pieces
// (descriptors, COM ports, sockets): one flat run of bytes read and not yet
// taken, so that what waits can be shown in place (dl_peek) as one piece.
// A read from the device goes to its free end; what is held moves to the
// front first, and only then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zedive {

class RxBuffer {
public:
    explicit RxBuffer(std::size_t capacity) : data_(capacity) {}

    [[nodiscard]] std::size_t held() const { return tail_ - head_; }
    [[nodiscard]] std::size_t capacity() const { return data_.size(); }
    [[nodiscard]] const std::uint8_t* front() const { return data_.data() + head_; }
    // Changes whenever what is held does: bytes arrive, are taken or dropped.
    [[nodiscard]] std::uint64_t version() const { return version_; }

    // The free end for one read from the device, after what is held has
    // moved to the front; `space()` says how much it takes.
    [[nodiscard]] std::uint8_t* free_end() {
        if (head_ == tail_) {
            head_ = tail_ = 0;
        } else if (head_ != 0) {
            std::memmove(data_.data(), data_.data() + head_, held());
            tail_ -= head_;
            head_ = 0;
        }
        return data_.data() + tail_;
    }
    [[nodiscard]] std::size_t space() const { return data_.size() - tail_; }
    // `n` bytes were read into the free end.
    void filled(std::size_t n) {
        tail_ += n;
        if (n != 0) ++version_;
    }

    // Room for a read of `want` bytes at once.
    void reserve(std::size_t want) {
        if (data_.size() < want) data_.resize(want);
    }

    // Removes min(n, held()) bytes from the front.
    void consume(std::size_t n) {
        head_ += n < held() ? n : held();
        if (head_ == tail_) head_ = tail_ = 0;
        ++version_;
    }
    // Copies `n` bytes (at most held()) to `out` and removes them.
    void take(std::uint8_t* out, std::size_t n) {
        std::memcpy(out, front(), n);
        consume(n);
    }
    void clear() {
        head_ = tail_ = 0;
        ++version_;
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::uint64_t version_ = 0;
};

}  // namespace zedive
