// agent/memory/dream_files.h: what the background dream pass stands on: the project's dream
// folder, the lock that lets one pass run at a time, the signature that tells whether the
// project memory changed since the last pass, and the writing of the pass's state file. Any
// thread; the signature takes the stores' mutex only to copy the facts.
#pragma once

#include "agent/memory/fact_write.h"
#include "state/fs/file_lock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarnel::agent {

// The dream folder's state file: times of the last good pass and the last try, the memory and
// session signatures then, and the slot of the last report.
struct DreamState {
    std::optional<uint64_t> ok;
    std::optional<uint64_t> tried;
    std::optional<uint64_t> sig;
    std::optional<uint64_t> ssig;
    uint8_t last = 0;
    bool operator==(const DreamState&) const = default;
};

// "dream" beside the project scope's memory file; none when the project memory is off.
std::optional<std::filesystem::path> dream_dir(SessionMemory& memory);

// The lock of a running pass, tried once; none when another pass holds it or the folder cannot
// be made.
std::optional<state::FileLock> auto_dream_lock(const std::filesystem::path& dir);

// A 64-bit signature of the live project facts (key, text, source, revision, in key order) and
// of which of their sources changed or went away.
uint64_t memory_signature(SessionMemory& memory);

// The state as one line in `dir`/state, replaced whole; "could not write {}: {}" on failure.
std::optional<std::string> dream_state_write(const std::filesystem::path& dir, const DreamState& state);

} // namespace quarnel::agent
