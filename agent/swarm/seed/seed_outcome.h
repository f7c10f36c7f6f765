// agent/swarm/seed/seed_outcome.h: what seeding a member worktree's build directory from the
// session's did (or why it did nothing), the budget its profile directories share, and the
// path forms by which a build file is found to name the session's tree. Pure, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SeedOutcome {
    std::vector<std::string> profiles_seeded; // relative to `target`, in the order done
    std::vector<std::string> units_naming;    // "NAME STEM" of units that name the session's path
    std::vector<std::string> passed_over;     // "PROFILE (why)"
    uint64_t seconds = 0;
    uint32_t nanos = 0;
    uint64_t units_seeded = 0;
    uint64_t bytes_linked = 0;
    uint64_t bytes_copied = 0;
    uint64_t mtimes_kept = 0;
    uint64_t stale = 0;
    uint64_t behind = 0; // behind those: units whose dependency was refused
    uint64_t unreadable = 0;
    uint64_t past_ceiling = 0;
    std::optional<std::string> reason;
    bool operator==(const SeedOutcome&) const = default;
};

// Linked bytes cost nothing against the ceiling; copies do.
inline constexpr uint64_t SEED_COPY_CEILING = uint64_t(1) << 32;
inline constexpr std::chrono::seconds SEED_TIME_LIMIT{15};

struct SeedBudget {
    uint64_t ceiling = SEED_COPY_CEILING;
    std::chrono::steady_clock::time_point deadline;
    bool out_of_time() const { return std::chrono::steady_clock::now() > deadline; }
};

// Lower-case ASCII, `\` as `/`, runs of separators as one: the form paths are compared in.
std::string seed_path_normalise(std::string_view text);

// True when the normalised bytes hold one of the (normalised, non-empty) forms.
bool mentions_session_path(std::string_view bytes, const std::vector<std::string>& forms);

// A build directory holds thousands of entries; a listing beyond this is no build's.
inline constexpr size_t SEED_LIST_LIMIT = 1'000'000;

// Exactly 16 hexadecimal digits of either case.
bool is_hex16(std::string_view text);

} // namespace quarnel::agent
