// turn/own_tools.h: the agent's own tools that need the agent's state rather than the tool
// dispatcher: `drovik_note` (a note card queued for the front end) and `ask_partner` (a question
// to the pair partner). Their arguments are read with the JSON pull reader; every refusal is a
// result with the error flag. The agent's thread.
#pragma once

#include "agent/journal/records/lean_record.h"
#include "agent/pair_connector.h"
#include "platform/error.h"
#include "platform/installed.h"
#include "tools/dispatch/tool_outcome.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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

// A finished Lean check: the journal's own record (origin Tool, source the path as given or
// "inline", summary the rendered verdict).
using LeanCheckRecord = agent::LeanCheckRecord;

// What the proof checker is asked: a file (absolute) or a text checked in a base directory.
struct LeanCheckInput {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> code;
    std::filesystem::path base;
};

// The proof checker behind `lean_check`, installed by the Lean subsystem; until then the call
// answers "lean_check: not available yet". The record's source and origin are filled in by the tool.
using LeanToolChecker = std::function<Result<LeanCheckRecord>(const LeanCheckInput& input)>;
extern platform::Installed<LeanToolChecker> LEAN_TOOL_CHECKER;

// Checks a `path` (it wins) or `code`; on success the record is stored in `pending` and the
// rendered verdict is the result, an error when any declaration is not ok.
tools::ToolOutcome lean_check_run(std::string_view arguments, const std::filesystem::path& working_dir,
                                  std::optional<LeanCheckRecord>& pending);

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
