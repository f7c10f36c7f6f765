// agent/swarm/seed/seed_place.h: the file placements of the seeding: copies that keep the
// source's last-write time and respect the ceiling of bytes copied, hard links that fall back
// to such a copy, and whole trees copied under a temporary sibling and renamed into place.
// Any thread; each call writes only below its destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/swarm/seed/seed_outcome.h"
#include "platform/error.h"

namespace quarnel::agent {

// The internal errors that count a unit as past the ceiling.
inline constexpr std::string_view SEED_CEILING_TEXT = "the ceiling of bytes copied";
inline constexpr std::string_view SEED_DIR_LINK_TEXT = "a link to a directory";

// Plain trees copy every file; a nested unit's directory is a library tree, whose `out` holds
// the libraries that may be linked.
enum class TreeMode : uint8_t { Plain = 0, Library = 1, Out = 2 };

Result<void> copy_file_kept(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t ceiling,
                            SeedOutcome& outcome);
Result<void> link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t ceiling,
                          SeedOutcome& outcome);
// `mode` is Plain or Library. A failure leaves nothing at the destination.
Result<void> place_tree(const std::filesystem::path& from, const std::filesystem::path& to, TreeMode mode,
                        uint64_t ceiling, SeedOutcome& outcome);
// The destination must not exist; its parent must.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, TreeMode mode,
                       uint64_t ceiling, SeedOutcome& outcome);

// The destination with its last component as ".seed-" and that component.
std::filesystem::path seed_temp_sibling(const std::filesystem::path& to);

} // namespace quarnel::agent
