// Scripted ports: a transmit queue that never drains by itself and input
// that only the test feeds. A failure armed for READ hits the next read of
// a nonzero count (the zero-length read of the byte layer has no result to
// fail).
#include "datalink/test_port.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "datalink/port.h"
#include "datalink/port_table.h"

namespace zedive::test {
namespace {

// The mutex guards all the state here. The data members are public because the test functions
// below change them directly, taking the same mutex first. left, drop, append and take_failure do
// not lock: their callers must already hold the mutex, and locking it again inside them would
// deadlock.
class ScriptPort final : public Port {
public:
    std::int32_t status(LinkStatus& s) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before the armed failure is looked up, so a call that is made to fail still
        // counts. The other counted calls do the same.
        ++calls.statuses;
        if (const auto code = take_failure(Call::STATUS)) return *code;
        fill_status(s, static_cast<std::uint32_t>(left()), DL_TX_QUEUE_SIZE - room);
        return DL_OK;
    }
    std::int32_t peek(const std::uint8_t*& bytes, std::uint32_t& count) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls.peeks;
        if (const auto code = take_failure(Call::PEEK)) return *code;
        while (!piece_ends.empty() && piece_ends.front() <= head) piece_ends.pop_front();
        // Pieces that lie wholly before head are gone by now, so the front end is that of the
        // piece being read. Feeds of 3 and 5 bytes give ends 3 and 8; after 4 bytes are read, head
        // is 4, end 3 is dropped and 4 bytes are shown.
        const std::size_t end = piece_ends.empty() ? input.size() : piece_ends.front();
        // A copy with filler behind it, so that a reader who looks past the
        // piece sees bytes that are not the next ones.
        shown.assign(input.begin() + static_cast<std::ptrdiff_t>(head),
                     input.begin() + static_cast<std::ptrdiff_t>(end));
        shown.resize(shown.size() + FILLER, 'U');
        // The pointer stays good until the next peek refills `shown`; reads, consumes and feeds do
        // not touch that copy.
        bytes = shown.data();
        count = static_cast<std::uint32_t>(end - head);
        return DL_OK;
    }
    std::int32_t consume(std::uint32_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls.consumes;
        // All or nothing: asking for more than is left removes no bytes. Call has no value for
        // consume, so it cannot be armed to fail.
        if (count > left()) return DL_EUNDERRUN;
        drop(count);
        return DL_OK;
    }
    std::int32_t read(std::int32_t count, std::uint8_t* buffer) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (count == 0) {
            ++calls.zero_reads;
            return DL_OK;
        }
        ++calls.reads;
        if (const auto code = take_failure(Call::READ)) return *code;
        // Checked against all the input, not the front piece, so one read may cross several feeds.
        if (static_cast<std::size_t>(count) > left()) return DL_EUNDERRUN;
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(head),
                  input.begin() + static_cast<std::ptrdiff_t>(head) + count, buffer);
        drop(static_cast<std::size_t>(count));
        return DL_OK;
    }
    std::int32_t write(std::int32_t count, const std::uint8_t* buffer) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls.writes;
        // An armed code comes before the room check, and neither `written` nor `room` changes.
        if (const auto code = take_failure(Call::WRITE)) return *code;
        if (static_cast<std::uint32_t>(count) > room) return DL_EQUEUEFULL;
        written.insert(written.end(), buffer, buffer + count);
        room -= static_cast<std::uint32_t>(count);
        return DL_OK;
    }
    // Emptying the transmit queue gives back its whole room.
    std::int32_t purge(std::int32_t which) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls.purges;
        if (const auto code = take_failure(Call::PURGE)) return *code;
        if (which == 0 || which == 2) drop(left());
        // `written` is kept, so take_written() still returns bytes that were purged from the
        // queue.
        if (which == 1 || which == 2) room = DL_TX_QUEUE_SIZE;
        return DL_OK;
    }
    // Returns at once whatever the ticks and with no input needed, so a test never blocks here.
    // Waits are not counted.
    std::int32_t wait(std::int32_t, const Gather&) override { return DL_OK; }
    std::int32_t close() override { return DL_OK; }

    std::mutex mutex;
    std::uint32_t room = DL_TX_QUEUE_SIZE;
    // Input fed and not yet read: input[head..]; pieces end at piece_ends.
    std::vector<std::uint8_t> input;
    // Bytes already read stay in `input` until it is used up, which keeps the offsets in
    // piece_ends valid.
    std::size_t head = 0;
    std::deque<std::size_t> piece_ends;
    static constexpr std::size_t FILLER = 16;
    std::vector<std::uint8_t> shown;
    std::vector<std::uint8_t> written;
    CallCounts calls;
    // One slot for each value of Call, indexed by that value, so the size has to grow with the
    // enum.
    std::array<std::optional<std::int32_t>, 5> failures;

    [[nodiscard]] std::size_t left() const { return input.size() - head; }
    // `n` must be at most left(). Once everything is taken the offsets start again from 0; after a
    // partial drop, ends that were passed remain until the next peek removes them.
    void drop(std::size_t n) {
        head += n;
        if (head == input.size()) {
            input.clear();
            piece_ends.clear();
            head = 0;
        }
    }
    void append(const std::uint8_t* data, std::size_t length) {
        // An empty feed makes no piece, so the ends in piece_ends strictly increase.
        if (length == 0) return;
        input.insert(input.end(), data, data + length);
        piece_ends.push_back(input.size());
    }

private:
    // Empties the slot as it reads it, so an armed failure hits one call only.
    std::optional<std::int32_t> take_failure(Call call) {
        auto& slot = failures[static_cast<std::size_t>(call)];
        const std::optional<std::int32_t> code = slot;
        slot.reset();
        return code;
    }
};

// Null when the port is not open or is of another kind; the functions below then do nothing or
// return an empty result. The shared pointer keeps the port alive while they use it, even if it is
// closed meanwhile.
std::shared_ptr<ScriptPort> script(std::int32_t port) {
    return std::dynamic_pointer_cast<ScriptPort>(lookup(port));
}

}  // namespace

int open_script_port(std::int32_t port) { return insert(port, std::make_shared<ScriptPort>()); }

void set_room(std::int32_t port, std::uint32_t room) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->room = room;
    }
}

void feed(std::int32_t port, const std::uint8_t* data, std::size_t length) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->append(data, length);
    }
}

void feed(std::int32_t port, const std::vector<std::uint8_t>& data) {
    feed(port, data.data(), data.size());
}

std::vector<std::uint8_t> take_written(std::int32_t port) {
    std::vector<std::uint8_t> bytes;
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        // The swap hands over the bytes and leaves `written` empty in one step under the lock.
        bytes.swap(p->written);
    }
    return bytes;
}

std::size_t input_left(std::int32_t port) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        return p->left();
    }
    return 0;
}

void fail_next(std::int32_t port, Call call, std::int32_t code) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        // Stays armed until a call of that kind takes it. Arming the same kind again before then
        // replaces the code.
        p->failures[static_cast<std::size_t>(call)] = code;
    }
}

CallCounts counts(std::int32_t port) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        return p->calls;
    }
    return {};
}

void reset_counts(std::int32_t port) {
    if (const auto p = script(port)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        // Clears only the counts: armed failures, room and input stay.
        p->calls = {};
    }
}

}  // namespace zedive::test
