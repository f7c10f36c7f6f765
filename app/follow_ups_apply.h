// app/follow_ups_apply.h: the follow-up lists that reach the UI put onto the card: the one the
// person asked for with /follow-ups, the automatic one under an answer, and more prompts beside
// the selected ones; the turn's end, which shows the answer's own block or asks for a list; and
// /follow-ups itself. UI thread.
#pragma once

#include "app/fwd.h"
#include "app/follow_ups_card.h"
#include "session/fwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

inline constexpr std::string_view FOLLOW_UPS_ALL_SELECTED = "all 8 follow-ups are already selected";
inline constexpr std::string_view FOLLOW_UPS_NOTHING_NEW = "no new follow-ups returned \xE2\x80\x94 kept current choices";
inline constexpr std::string_view FOLLOW_UPS_REFRESHING = "refreshing follow-ups\xE2\x80\xA6";
inline constexpr std::string_view FOLLOW_UPS_GENERATING = "generating follow-ups\xE2\x80\xA6";
inline constexpr std::string_view FOLLOW_UPS_WAIT_FOR_TURN =
    "wait for the current turn to finish before generating follow-ups";

// /follow-ups (FollowUpsResult): replaces the card, drops the automatic request and any
// more-prompts request; an error is shown as a notice.
void followups_apply_requested(AppState& state, session::RequestAnswer answer);
// The automatic list under an answer (FollowUpsList): for the current token only, shown when no
// card shows.
void followups_apply_auto(AppState& state, uint64_t token, std::vector<std::string> items);
// More prompts (FollowUpsReady): for the current more-prompts request only; the selected prompts
// stay first and the new ones take the other places.
void followups_apply_more(AppState& state, uint64_t token, session::RequestAnswer answer);
// The worker began the automatic request (FollowUpsDue): its progress shows from now.
void follow_ups_due_apply(AppState& state, const std::vector<std::string>& ids, Instant now);

// What the turn's end leaves for the follow-ups: the answer's own block (none, or empty) and
// whether the turn ended with an answer. Kept until the end is over in the UI.
void followups_turn_closed(AppState& state, std::optional<std::vector<std::string>> block, bool answered);
// The turn is over in the UI: the answer's block becomes the card, else the automatic request
// is armed when follow-ups may show; otherwise nothing waits.
void followups_turn_end(AppState& state, Instant now);

// /follow-ups [COUNT] once no turn runs: the requests under way end, and the worker is asked for
// follow-ups (the count when given, the prompts shown so that new ones differ).
void follow_ups_generate_now(AppState& state, std::optional<uint8_t> count, Instant now);

} // namespace quarnel::app
