// agent/memory/dream_undo.h: taking a dream pass back: its change journal walked from the newest
// change to the oldest, each fact the pass wrote put back as it was before, unless it changed
// since. Any thread; takes the dream lock, the project memory's file lock, then the stores' mutex.
#pragma once

#include "agent/memory/fact_write.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace quarnel::agent {

// Keys put back and keys left alone because they changed after the pass (each key once), and
// the slot of the pass taken back.
struct DreamUndoCounts {
    uint32_t restored = 0;
    uint32_t skipped = 0;
    uint8_t slot = 0;
    bool operator==(const DreamUndoCounts&) const = default;
};

// Takes back pass `pass` (1 the newest, up to 14) of the dream folder `dir`; the failure is the
// one notice the person reads (a pass running, no such pass, the memory off, the journal
// unreadable, the memory lock or a write refused). Writes made before a failed one stay.
std::expected<DreamUndoCounts, std::string> dream_pass_undo(SessionMemory& memory, const std::filesystem::path& dir,
                                                            uint64_t pass);

} // namespace quarnel::agent
