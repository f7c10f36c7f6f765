// app/follow_ups_card.h: the follow-ups card above the input: its rows read from the prompts'
// star ranks, when it may show, making a new one, and arming the automatic request under an
// answer. UI thread only.
#pragma once

#include "app/fwd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

inline constexpr size_t FOLLOW_UPS_MOST = 8;
// The offered lists kept for the session's views; the oldest go first.
inline constexpr size_t FOLLOW_UPS_OFFERED_KEPT = 64;

// The card's rows: each prompt's text without its marker, the same made visible, its rank, the
// prompts as written (in the rows' order) and the highest rank.
struct FollowUpsRows {
    std::vector<std::string> texts;
    std::vector<std::string> visible;
    std::vector<uint8_t> ranks;
    std::vector<std::string> written;
    uint8_t highest = 0;
};

// The first `keep` prompts stay in place; the others follow ordered by rank, highest first, equal
// ranks in their order.
FollowUpsRows followups_card_rows(const std::vector<std::string>& prompts, size_t keep);

// The rank order: true when `a` ranks above `b`.
bool followups_rank_order(std::string_view a, std::string_view b);

// No turn runs or waits, no requested or more-prompts list is on its way and nothing covers
// the prompt.
bool followups_card_may_show(const AppState& state);
// The same, and the input line is empty: follow-ups under an answer may show now.
bool follow_ups_can_show(const AppState& state);
// Follow-ups are made after an answer unless `follow_ups = "off"`.
bool follow_ups_enabled(const AppState& state);

// A new card of at most eight prompts, replacing the one shown: its first `keep` prompts stay
// selected; the list as written joins the offered lists; the request timer stops.
void followups_card_install(AppState& state, const std::vector<std::string>& prompts, size_t keep, bool requested);
// A card of the texts with nothing selected.
void follow_ups_show(AppState& state, const std::vector<std::string>& texts);

// A new automatic request: a fresh token and cancel flag, and the job for the worker queued.
void followups_auto_job_arm(AppState& state);
// Drops the automatic request held (its flag raised, so the worker stops asking); the token
// rises so that a late list is told apart.
void followups_auto_drop(AppState& state);
// The request timer and the progress display stop when no request waits any more.
void followups_timer_settle(AppState& state);

// Ends every follow-ups request and its display (requests, timer, flash line); the card stays.
void follow_ups_reset(AppState& state);

} // namespace quarnel::app
