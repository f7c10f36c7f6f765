// keys/inquiry_state.h: turning a question request (the model's question tool, or the start-up
// occupancy check) into the question window's state: one card per question, the reply handle
// and empty answers. UI thread.
#pragma once

#include <string_view>
#include <vector>

#include "app/inquiry_state.h"

namespace quarnel::keys {

inline constexpr std::string_view OCCUPANCY_REQUEST_ID = "startup-occupancy";

// One question card: "**" removed from the texts and the options; the free answer labelled
// "Type something else" with the hint "type your own answer"; room for 256 bytes of typing.
app::QuestionCard question_card_open(std::string_view header, std::string_view text,
                                     const std::vector<agent::QuestionOption>& options, bool multi_select);

// The window's state for a request; the request's questions are consumed.
app::InquiryState inquiry_state_new(app::InquiryRequest&& request);

} // namespace quarnel::keys
