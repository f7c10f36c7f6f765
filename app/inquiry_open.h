// app/inquiry_open.h: the openers of the question window: a question request (the model's
// question tool, or the start-up occupancy check) made into an `Inquiry`, and one question card.
// UI thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/inquiry_state.h"

namespace quarnel::app {

inline constexpr std::string_view OCCUPANCY_REQUEST_ID = "startup-occupancy";

// One question: "**" removed from the texts and the options, the header cut to 12 cells, the
// free row labelled "Type something else" with the hint "type your own answer" (in Russian when
// the UI speaks it).
InquiryQuestion question_card_open(std::string_view header, std::string_view text,
                                   const std::vector<agent::QuestionOption>& options, bool multi_select);

// The window for a request of mode Question or Startup (the request's questions are consumed).
// Refused, with the reason, when the request holds no question or more than four, a question
// without options, or more rows than five (the window numbers rows 1 to 5 and steps through them
// modulo their count).
std::expected<Inquiry, std::string> inquiry_state_new(InquiryRequest&& request,
                                                      InquiryMode mode = InquiryMode::Question);

// Puts the window into the state's slot (dropping any there) and gives it the keys; `inquiry_take`
// empties the slot and gives the keys back to the prompt.
void inquiry_install(AppState& state, Inquiry&& inquiry);
std::optional<Inquiry> inquiry_take(AppState& state);

// The same checks for an inquiry built by hand (the offers and cards); empty when it may open.
std::string inquiry_open_refusal(const Inquiry& inquiry);

// Hands an answer to the asker waiting on the inquiry's reply cell (none: nobody waits).
void inquiry_send_answer(Inquiry& inquiry, InquiryOutcomeKind kind, std::vector<InquiryAnswer> answers);

} // namespace quarnel::app
