// accounts/usage/composite_resolve.h: the order in which a composite's (model, account)
// candidates are tried for a turn, the rotation cursor kept in the composite-cursors file beside
// pool-cooldowns, the effort of a candidate and the messages of a composite that cannot start.
// Any thread: the cursor file is read and written under the pool-cooldowns mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/pools.h"

namespace quarnel::accounts {

inline constexpr std::string_view COMPOSITE_CURSORS_FILE_NAME = "composite-cursors";

// One (model, account) pair a turn may start on.
struct CompositeCandidate {
    std::string model;
    std::string account;
    bool operator==(const CompositeCandidate&) const = default;
};

// The candidate the last turn of a composite used.
struct CompositeCursor {
    std::string model;
    std::string account;
    bool operator==(const CompositeCursor&) const = default;
};

// The accounts a source stands for: its own list, else the known accounts whose whole text or
// provider part equals its account text, else that text itself.
std::vector<std::string> source_accounts_expand(const CompositeSource& source, std::span<const std::string> known);

// The candidates in the order to try: ordinary ones (rotated past the cursor for the rotating
// policies, least used first under LeastUsed) and then the reserve ones. agy-cli candidates go
// when another provider can serve.
std::vector<CompositeCandidate> account_resolve_for_turn(const CompositeAccount& composite,
                                                         std::span<const std::string> known, uint64_t now_s);
// The same with the cursor given rather than read.
std::vector<CompositeCandidate> composite_order_candidates(const CompositeAccount& composite,
                                                           std::span<const std::string> known, uint64_t now_s,
                                                           const std::optional<CompositeCursor>& cursor);
// The candidates of the composite the label names (none: an empty list); the cursor is read from
// `cursor_dir` when given, else beside the installed pool-cooldowns file.
std::vector<CompositeCandidate> composite_candidates(const std::vector<CompositeAccount>& composites,
                                                     std::string_view label,
                                                     const std::optional<std::filesystem::path>& cursor_dir,
                                                     std::span<const std::string> known, uint64_t now_s);

// The cursor beside the installed pool-cooldowns file; none without one.
std::optional<CompositeCursor> composite_cursor_read(std::string_view name);
// The cursor of the composite in the directory's composite-cursors file.
std::optional<CompositeCursor> composite_cursor_lookup(const std::filesystem::path& dir, std::string_view name);
// Records the candidate a turn took; nothing without an installed pool-cooldowns path. File
// errors are ignored: a lost position only repeats a source.
void composite_cursor_store(std::string_view name, std::string_view model, std::string_view account);

// The effort word for a candidate: its source's own, else the composite's, else none.
std::optional<std::string> composite_effort_for(const CompositeAccount& composite, std::string_view account,
                                                std::string_view model, std::span<const std::string> known = {});

// "the composite «{}» has no sources: add one in /accounts → Composites".
std::string composite_no_sources_message(std::string_view name, bool russian);
// "the composite «{}» has nowhere to start: no account of its sources serves «M1», «M2» — see
// /accounts → Composites".
std::string composite_unavailable_message(const CompositeAccount& composite, bool russian);
std::string composite_unavailable_message(const CompositeAccount& composite);

} // namespace quarnel::accounts
