// app/follow_ups_apply.h: the follow-up lists the worker sends back (under an answer, and again
// when the person asks for others with 0) put into the choices above the input. UI thread.
#pragma once

#include "app/app_state.h"
#include "session/app_event.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

inline constexpr std::string_view FOLLOW_UPS_ALL_SELECTED = "all 8 follow-ups are already selected";
inline constexpr std::string_view FOLLOW_UPS_NOTHING_NEW = "no new follow-ups returned \xE2\x80\x94 kept current choices";
inline constexpr std::string_view FOLLOW_UPS_REFRESHING = "refreshing follow-ups\xE2\x80\xA6";
inline constexpr size_t FOLLOW_UPS_MOST = 8;

// Opens the choices on the texts (their star marks read into ratings, at most eight), dropping
// the list that was there and ending the wait for one.
void follow_ups_show(AppState& state, const std::vector<std::string>& texts);

// The list asked for under an answer: shown when the key is the current request's and it holds
// something; a late or empty list is dropped.
void follow_ups_list_apply(AppState& state, uint64_t key, std::vector<std::string> items);

// Other follow-ups than those shown: for the current refresh only. The marked choices stay and
// the new ones take the other places; a failure, a reply with nothing new or a list whose eight
// places are all marked keeps the choices as they were, with a notice.
void follow_ups_ready_apply(AppState& state, uint64_t key, session::RequestAnswer answer);

} // namespace quarnel::app
