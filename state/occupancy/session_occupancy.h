// state/occupancy/session_occupancy.h: the occupancy gate of a git checkout, where every run
// that works in the checkout holds one locked slot file for as long as it lives; any thread.
//
// Layout under the base directory (the checkout's own git directory):
//   quarnel/                 the storage directory, 0700
//   quarnel/sessions.lock    the gate: its lock serialises scans and registrations
//   quarnel/sessions/        one empty slot file per live registration, 0600
// A slot is live while the descriptor that locked it stays open; the next take deletes the
// slots that nobody holds any more (their process ended, however it ended).
#pragma once

#include "state/fs/file_lock.h"
#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::state {

// The error texts of the store.
inline constexpr std::string_view OCCUPANCY_NONREGULAR = "occupancy storage contains a symlink or nonregular entry";
inline constexpr std::string_view OCCUPANCY_GATE_TIMED_OUT =
    "another quarnel is registering a session; occupancy gate timed out";
inline constexpr std::string_view OCCUPANCY_LOCKS_NOT_INDEPENDENT =
    "filesystem does not enforce independent occupancy locks";
inline constexpr std::string_view OCCUPANCY_NO_UNIQUE_SLOT = "cannot create a unique occupancy slot";
inline constexpr std::string_view OCCUPANCY_SLOT_ALREADY_LOCKED = "new occupancy slot is already locked";

// A held registration: the number of other live registrations met when it was taken (the
// parent's own slot not counted), the slot file and its lock. Dropping it unlocks and closes
// the slot, which releases the registration.
struct OccupancySlot {
    uint64_t others = 0;
    std::filesystem::path path;
    FileLock lock;
};

// Registers the calling run in the occupancy gate of `base`. With `has_parent`, a live slot
// owned by `parent_pid` puts the new slot into that slot's tree ("{root}.{unique}.lock"), which is
// then not counted among the others. Errors are the texts above or the file system's own.
Result<OccupancySlot> session_occupancy_take(const std::filesystem::path& base, bool has_parent, uint32_t parent_pid);

// The number of live session trees registered in the gate of `base`: a run and the task children
// nested under its slot count once. Creates nothing; a store that was never made counts 0. Its
// scan deletes the stale slots it meets.
Result<uint64_t> session_occupancy_count(const std::filesystem::path& base);

// The tree a slot stem belongs to: the stem up to its last '.', or the whole stem. A child is
// named after its parent's root, so that a run, its task children and theirs share one.
std::string_view occupancy_slot_root(std::string_view stem);

// Makes sure `path` is a real directory (created 0700, with its parents, when missing); a link
// or any other entry there gives OCCUPANCY_NONREGULAR.
Result<void> occupancy_dir_ensure(const std::filesystem::path& path);

// Opens an existing regular file of the storage for reading and writing; anything else at the
// path, before or after opening, gives OCCUPANCY_NONREGULAR.
Result<platform::Fd> occupancy_open_regular(const std::filesystem::path& path);

// Takes the exclusive lock of the open gate file, polling every 10 ms for at most 2 s
// (OCCUPANCY_GATE_TIMED_OUT); other lock failures are given back at once.
Result<void> occupancy_gate_lock(const platform::Fd& gate);

// Given a file whose lock `held` holds, checks that a second descriptor of it cannot take the
// lock too; where it can, every live slot would look stale, so that is an error.
Result<void> occupancy_lock_independence_check(const std::filesystem::path& path, const platform::Fd& held);

// What a scan of the slot directory found alive: the roots of the live slots (one per live
// session tree) and the root of the last live slot met whose owner is the asked parent.
struct OccupancyScan {
    std::set<std::string> live_roots;
    std::optional<std::string> matched_root;
};

// Visits every slot in `sessions`: deletes the stale ones and collects the roots of the live
// ones. Must be called with the gate held.
Result<OccupancyScan> occupancy_scan(const std::filesystem::path& sessions, bool has_parent, uint32_t parent_pid);

// The process that owns a slot stem: the text after its last '.', up to its first '-', as an
// unsigned 32-bit decimal number (one leading '+' allowed); none when that is not a number.
std::optional<uint32_t> occupancy_slot_owner(std::string_view stem);

// A new slot file in `sessions`, created exclusively under a fresh name (up to 32 attempts),
// with its open descriptor; in the tree of `root` when given.
struct CreatedSlot {
    std::filesystem::path path;
    platform::Fd file;
};
Result<CreatedSlot> occupancy_slot_create(const std::filesystem::path& sessions,
                                          const std::optional<std::string>& root);

} // namespace quarnel::state
