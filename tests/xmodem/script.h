// A block engine on a scripted port, the test holding the far end: bytes fed
// in, bytes read back, the manual clock moved by the test. Also the blocks a
// test sends or expects, built byte by byte from the protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rurida32.h"

namespace rurida::test {

using Bytes = std::vector<std::uint8_t>;

enum class Check { SUM, CRC };

// The bytes of one block on the line: start byte by the data size (128 or
// 1024), number, complement, data, check.
Bytes make_block(std::uint8_t number, const Bytes& data, Check check);
// A data field of `size` bytes holding `content` followed by zero bytes.
Bytes padded(const std::string& content, std::size_t size);
Bytes to_bytes(const std::string& text);
std::string printable(const Bytes& bytes);  // "43 06 ..." for failure messages

class ScriptedEngine {
public:
    ScriptedEngine(std::uint32_t direction, std::int32_t protocol, const std::string& name,
                   std::int32_t port = 40);
    ~ScriptedEngine();
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    XferControlBlock& block() { return b_; }
    [[nodiscard]] std::int32_t status() const { return b_.status; }
    [[nodiscard]] std::int32_t port() const { return port_; }

    void feed(const Bytes& bytes);
    void feed(std::uint8_t byte) { feed(Bytes{byte}); }
    // Everything the engine wrote since the last call; the port's room is
    // given back, so a long script never runs out of it.
    Bytes take();
    [[nodiscard]] std::size_t input_left() const;

    // One step; the status it left.
    std::int32_t step();
    // Steps while the transfer runs and a step still changes the block (time
    // apart), at most max_steps; the status at the end.
    std::int32_t settle(int max_steps = 200000);
    void advance(std::int32_t ticks);

private:
    std::uint32_t direction_;
    std::int32_t protocol_;
    std::int32_t port_;
    XferControlBlock b_{};
};

}  // namespace rurida::test
