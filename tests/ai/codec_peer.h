// tests/ai/codec_peer.h: outside programs (Python 3 with zlib and hpack, protoc) as peers of the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai::test {

// Runs a script under the system's Python 3 (the one that sees Debian's python3-* modules)
// with `input` on its stdin and answers its stdout lines. A missing interpreter or a failing
// script fails the calling test; nothing is skipped.
std::vector<std::string> python_lines(const std::string& script, const std::string& input);

// Runs a program found on the search path with `input` on stdin; answers its stdout.
// A missing program or a non-zero exit fails the calling test.
std::string program_output(const std::string& name, const std::vector<std::string>& args,
                           const std::string& input);

// Bytes as lowercase hex, the form the scripts pass exact bytes in.
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// A fixed-seed xorshift generator, so every run feeds the peers the same data.
class TestRandom {
public:
    explicit TestRandom(uint64_t seed) : m_state(seed ? seed : 1) {}
    uint64_t next();
    // Uniform enough in [0, bound).
    uint64_t below(uint64_t bound) { return next() % bound; }
    std::string bytes(size_t count);

private:
    uint64_t m_state;
};

} // namespace quarnel::ai::test
