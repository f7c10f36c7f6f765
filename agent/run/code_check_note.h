// agent/run/code_check_note.h: the note that keeps the model from ending a turn in which it
// changed code without a passing check, and the test that an answer already ends with a goal
// marker (then no such note is made). Pure functions over the tool-call pass's verification
// record; the agent loop's thread.
#pragma once

#include "ai/content_block.h"
#include "platform/installed.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The last verification check since the edits.
struct VerificationCheck {
    enum class Kind : uint8_t { None, Failed, ZeroTests, Passed };
    Kind kind = Kind::None;
    std::string text; // Failed: what failed
    bool operator==(const VerificationCheck&) const = default;
};

// What the tool-call pass keeps of the turn's edits, reads and checks.
struct VerificationTracker {
    std::vector<std::string> edited;
    std::vector<std::string> impacted; // callers and tests of the edited code
    std::vector<std::string> read;
    VerificationCheck last;
    bool noted = false; // the note was taken for the current edits
    std::array<bool, 2> suppressed{};
};

// What the note is made of.
struct CodeCheckRecord {
    std::vector<std::string> edited;
    std::vector<std::string> unread_impacted; // at most 3
    VerificationCheck last;
    bool operator==(const CodeCheckRecord&) const = default;
};
inline constexpr size_t UNREAD_IMPACTED_MAX = 3;

// The goal engine's parser of the marker block at the end of an answer ("HYPOTHESIS:", "RESULT:",
// "GOAL:" lines); without it only a last line beginning with "GOAL: blocked" counts.
using AnswerMarkerFound = std::function<bool(std::string_view answer)>;
extern platform::Installed<AnswerMarkerFound> ANSWER_MARKER_FOUND;

// Whether the text's last non-empty line begins with "GOAL: blocked", else whether the newest
// answer of the history ends with a goal marker.
bool answer_has_goal_marker(const std::vector<ai::ChatMessage>& history, std::string_view text);

// The record for the note, once for the same edits: none when it was taken, the note is
// suppressed, nothing was edited, or the last check passed.
std::optional<CodeCheckRecord> edited_code_check_take(VerificationTracker& tracker);

// The note for the model.
std::string edited_code_note(const CodeCheckRecord& record);

} // namespace quarnel::agent
