// keys/inquiry_outcomes.h: carrying out what the question window answered: closing it, handing
// the answers to the asker that waits, the offers that use the window (the code index's
// exclusion offer, the depth of a deep-research request), the next waiting offer, and the
// commands a stop-only window may run; and a click inside the window made into an outcome.
// UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/inquiry_open.h"
#include "app/inquiry_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The services of other parts that the outcomes reach. An empty one is reported where it is
// needed ("… not available yet", or the offer's own error).
struct InquiryServices {
    // The code index takes the offer and the chosen rule texts and starts its rebuild on the
    // "quarnel-index" thread, or says why not (the offer is no longer current, the thread did
    // not start).
    std::function<std::expected<void, std::string>(const app::IndexExclusionOffer&, std::vector<std::string> rules)>
        index_exclusions_apply;
    // Starts a deep-research request at a depth 0 to 3: the outcome that starts its turn, or why not.
    std::function<std::expected<KeyOutcome, std::string>(app::AppState&, app::DeepResearchWait, uint8_t depth)>
        deep_research_start;
    // The plan of a self-improvement run, answered.
    std::function<KeyOutcome(app::AppState&, const app::InquiryOutcome&)> rsi_plan_apply;
    // Fills the command palette with the command list (opened by "/").
    std::function<void(app::AppState&)> command_palette_fill;
    // A stop-only window's /stop, run as a typed line.
    std::function<KeyOutcome(app::AppState&, const std::string&)> submit_line;
};

// Carries out an outcome; Handled unless a step hands on an outcome of its own.
KeyOutcome inquiry_apply_outcome(app::AppState& state, app::InquiryOutcome&& outcome,
                                 const InquiryServices& services = {});

// A left click at a line of the window (from its first line) and a column.
app::InquiryOutcome inquiry_click(app::Inquiry& inquiry, size_t line, uint64_t column);

// Hands an answer to the asker waiting on the inquiry's reply cell (none: nobody waits).
using app::inquiry_send_answer;

// What waits comes on screen once nothing else holds it: the proposed goal, then a waiting
// ChoiceOffer.
void tui_show_next_pending(app::AppState& state);
// The cycle's phase while a proposed goal waits for the person.
inline constexpr uint8_t CYCLE_GOAL_PROPOSED = 2;
// The proposed goal's card ("Set goal", or refine it), when a goal waits, no card is open and no
// turn runs; a role draft under review and the next-step window are set aside for it.
void offer_proposed_goal(app::AppState& state);

// The request's typed text and attachments back into the prompt: into an empty input line, or
// after what the person has typed since, so nothing is lost either way.
void deep_research_give_back(app::AppState& state, app::DeepResearchWait&& wait);

// Bookkeeping after a Question window closed.
void question_outcome_record(app::AppState& state, const app::Inquiry& inquiry, bool submitted);
// The outcome of a closed GoalOffer window.
KeyOutcome goal_offer_apply_outcome(app::AppState& state, const app::InquiryOutcome& outcome);

} // namespace quarnel::keys
