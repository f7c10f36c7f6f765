// platform/random.h: bytes from the operating system's cryptographic random source; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"

namespace quarnel::platform {

// Fills the whole buffer from getrandom(2). When the source fails the result is an Io error
// "getrandom failed: " and the system's text, and the buffer's content must not be used:
// there is no fallback to a clock or a weaker generator.
Result<void> random_fill(std::span<uint8_t> buffer);

} // namespace quarnel::platform
