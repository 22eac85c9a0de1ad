// A fixed-capacity byte queue: transmit queues and receive buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zedive {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : data_(capacity) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return data_.size(); }
    [[nodiscard]] std::size_t room() const { return data_.size() - size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Appends min(length, room()) bytes; returns how many.
    std::size_t push(const std::uint8_t* bytes, std::size_t length) {
        length = std::min(length, room());
        std::size_t tail = (head_ + size_) % data_.size();
        const std::size_t first = std::min(length, data_.size() - tail);
        std::memcpy(data_.data() + tail, bytes, first);
        std::memcpy(data_.data(), bytes + first, length - first);
        size_ += length;
        return length;
    }
    void push(std::uint8_t byte) {
        if (room() == 0) return;
        data_[(head_ + size_) % data_.size()] = byte;
        ++size_;
    }

    // The first bytes held, as far as they lie in one piece (up to the end
    // of the storage); the rest follow from its start.
    [[nodiscard]] const std::uint8_t* front(std::size_t& contiguous) const {
        contiguous = std::min(size_, data_.size() - head_);
        return data_.data() + head_;
    }

    // Removes min(length, size()) bytes into `out` (may be null to discard).
    std::size_t pop(std::uint8_t* out, std::size_t length) {
        length = std::min(length, size_);
        const std::size_t first = std::min(length, data_.size() - head_);
        if (out != nullptr) {
            std::memcpy(out, data_.data() + head_, first);
            std::memcpy(out + first, data_.data(), length - first);
        }
        head_ = (head_ + length) % data_.size();
        size_ -= length;
        return length;
    }
    [[nodiscard]] std::uint8_t pop() {
        const std::uint8_t byte = data_[head_];
        head_ = (head_ + 1) % data_.size();
        --size_;
        return byte;
    }

    // Moves as much as fits from this ring into `to`.
    std::size_t move_to(ByteRing& to, std::size_t limit = SIZE_MAX) {
        std::size_t moved = 0;
        limit = std::min({limit, size_, to.room()});
        while (moved < limit) {
            const std::size_t run = std::min(limit - moved, data_.size() - head_);
            to.push(data_.data() + head_, run);
            head_ = (head_ + run) % data_.size();
            size_ -= run;
            moved += run;
        }
        return moved;
    }

    void clear() { head_ = size_ = 0; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace zedive
