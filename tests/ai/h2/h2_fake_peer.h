// tests/ai/h2/h2_fake_peer.h: a scripted HTTP/2 server on loopback for the frame tests: it writes
// its frames at once, half-closes, and records every byte the client sends until it hangs up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/h2/connection.h"

namespace quarnel::test {

// One frame as bytes: 24-bit length, type, flags, stream.
std::string h2_frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload);
std::string h2_u32(uint32_t value);
std::string h2_setting(uint16_t id, uint32_t value);

struct H2Frame {
    uint8_t type;
    uint8_t flags;
    uint32_t stream;
    std::string payload;
};
// The frames after the connection preface (which must come first when present).
std::vector<H2Frame> h2_frames_of(std::string_view bytes);

class H2FakePeer {
public:
    explicit H2FakePeer(std::string reply);
    ~H2FakePeer();
    H2FakePeer(const H2FakePeer&) = delete;
    H2FakePeer& operator=(const H2FakePeer&) = delete;

    // A plain connection to the peer with one-second socket time-outs.
    ai::h2::H2Connection connect(ai::http::SharedFlag cancel = nullptr);
    // Waits for the client to hang up (drop the connection first) and gives what it sent.
    std::string received();

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::string m_received;
    std::thread m_thread;
};

} // namespace quarnel::test
