// agent/tasks/outcome_line.h: the outcome line that ends a subagent's answer
// (`<outcome kind="..." ask="..."/>`) read back by its parent; pure functions, any thread.
#pragma once

#include "agent/progress.h"

#include <optional>
#include <vector>
#include <string>
#include <string_view>

namespace quarnel::agent {

// Exactly "ready", "blocked", "failed", "dropped" or "waiting"; anything else is none.
std::optional<OutcomeKind> outcome_kind_parse(std::string_view word);

struct OutcomeTag {
    std::string text; // the answer before the outcome line
    OutcomeKind kind = OutcomeKind::Ready;
    std::optional<std::string> ask; // only with Waiting
    bool operator==(const OutcomeTag&) const = default;
};

// Reads the answer's last non-blank line (trimmed) as an outcome line; none when it is not one.
// A waiting line without a question counts as blocked; the text before it loses its trailing
// white space.
std::optional<OutcomeTag> read_outcome_tag(std::string_view answer);

// Reads the answer's first line as the outcome line a parent is handed ("[outcome: WORD]" or
// "[outcome: waiting; ask: QUESTION]"), which a subagent may write itself; none when it is not
// one. The text is the rest of the answer.
std::optional<OutcomeTag> read_outcome_lead(std::string_view answer);

// Whether a line, after its leading white space, is a prefix of "<outcome " or begins with it:
// it could still become the outcome line.
bool outcome_line_could_start(std::string_view line);

} // namespace quarnel::agent
