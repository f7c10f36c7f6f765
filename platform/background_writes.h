// platform/background_writes.h: a count of writes left to background threads (a learned value
// saved to a file) so a process about to exit can give them a bounded moment to land.
#pragma once

#include <chrono>
#include <cstddef>

namespace quarnel::platform {

// Held by a background write from before its thread starts until the write is over; the
// count of held marks is what `background_writes_drain` waits on. Move-only.
class BackgroundWrite {
public:
    BackgroundWrite();
    ~BackgroundWrite();
    BackgroundWrite(BackgroundWrite&& other) noexcept;
    BackgroundWrite& operator=(BackgroundWrite&&) = delete;
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

private:
    bool held_ = true;
};

// Waits until no background write is pending or `limit` has passed; true when none is left.
bool background_writes_drain(std::chrono::milliseconds limit);

} // namespace quarnel::platform
