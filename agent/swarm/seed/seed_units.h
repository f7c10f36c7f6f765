// agent/swarm/seed/seed_units.h: reading the build units of a session profile directory and
// deciding which may serve in another tree: a unit is seeded only when its recorded files do
// not name the session's tree, its sources are not newer than its build, its outputs are there,
// and every unit it depends on may be seeded too. Reads files only; one context per thread.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/swarm/seed/seed_files.h"
#include "agent/swarm/seed/seed_outcome.h"

namespace quarnel::agent {

// What the checks of one profile directory share.
struct SeedContext {
    std::vector<SeedUnit> units;
    std::vector<size_t> seedable; // approved units, each after all it depends on
    std::filesystem::path profile_dir; // the session's
    std::filesystem::path session_root;
    std::vector<std::string> forms;
    std::unordered_map<std::string, size_t> fingerprint_map; // fingerprint hash text -> unit
    SeedOutcome* outcome = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The unit recorded in the session profile directory, or none when its fingerprint directory
// does not hold exactly one readable fingerprint.
std::optional<SeedUnit> unit_read(const std::filesystem::path& profile_dir, std::string_view name,
                                  std::string_view hash, UnitKind kind);

// Decides unit `i` (once) and, first, every unit it depends on; approved units join the
// seedable list, refused ones raise one counter of the outcome.
bool unit_check(SeedContext& context, size_t i);

// No source in the session is newer than the unit's build stamp.
bool unit_fresh(const SeedContext& context, const SeedUnit& unit, const std::vector<std::string>& deps);

std::vector<SeedOutput> unit_outputs(const std::filesystem::path& profile_dir, const std::filesystem::path& dep_dir,
                                     std::string_view target, std::string_view hash);

enum class OutScan : uint8_t { Clean, NamesSession, Error };
// Reads every regular file below the directory (a missing one is clean; FIFOs, devices and
// sockets are passed over) within the remaining budget; past the deadline the scan is an Error.
OutScan out_dir_scan(const std::filesystem::path& dir, const std::vector<std::string>& forms, uint64_t& budget,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Entry names ending in ".json" (at least 5 bytes, valid UTF-8), without the ending.
std::vector<std::string> json_stems(const std::filesystem::path& dir);

// "NAME STEM": how a unit is named in the outcome.
std::string unit_label(const SeedUnit& unit);

} // namespace quarnel::agent
