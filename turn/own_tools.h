// turn/own_tools.h: the agent's own tools that need the agent's state rather than the tool
// dispatcher: `drovik_note` (a note card queued for the front end) and `ask_partner` (a question
// to the pair partner). Their arguments are read with the JSON pull reader; every refusal is a
// result with the error flag. The agent's thread.
#pragma once

#include "agent/pair_connector.h"
#include "tools/dispatch/tool_outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

// A note card for the front end to deliver.
struct NoteCardRequest {
    std::string title;
    std::optional<std::string> brief;
    std::optional<std::string> kind; // lower case
    std::string text;
    bool fresh_card = false;
    bool operator==(const NoteCardRequest&) const = default;
};

// One question to the pair partner and its answer, kept for the rest of the turn.
struct PartnerExchange {
    std::string question;
    std::string answer;
    bool operator==(const PartnerExchange&) const = default;
};

inline constexpr uint8_t ASK_PARTNER_LIMIT = 3;
inline constexpr size_t ASK_PARTNER_QUESTION_MAX = 2048;

// Checks a note card's arguments; on success the request is stored in `pending` (replacing one
// still there) and the result says it was queued, with what the card will not show as written.
tools::ToolOutcome drovik_note_run(std::string_view arguments, std::optional<NoteCardRequest>& pending);

// Asks the partner through `connector`, at most three questions a turn (`asked` counts them);
// an answer is recorded in `exchanges`.
tools::ToolOutcome ask_partner_run(agent::PairConnector& connector, uint8_t& asked, std::string_view arguments,
                                   std::vector<PartnerExchange>& exchanges);

} // namespace quarnel::turn
