// agent/run/code_check_note.cpp: the edited-code check note and the goal-marker test.
#include "agent/run/code_check_note.h"

#include "agent/harness_notes.h"
#include "text/white_space.h"
#include "text/join.h"

#include <algorithm>

namespace quarnel::agent {

platform::Installed<AnswerMarkerFound> ANSWER_MARKER_FOUND;

namespace {

constexpr std::string_view GOAL_BLOCKED = "GOAL: blocked";

// Some: the last non-empty line decides (true when it declares the goal blocked).
bool last_line_blocked(std::string_view text)
{
    while (!text.empty()) {
        // Lines are taken from the end. For "GOAL: blocked" with a line feed after it, the first
        // round finds the feed at 13 and an empty line, and the second takes the remaining 13
        // characters. The loop's condition keeps `size() - 1` from wrapping on empty text.
        size_t start = text.rfind('\n', text.size() - 1);
        std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
        text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        // Only the beginning is compared, case included, so a reason may follow the marker on its
        // line.
        if (!line.empty())
            return line.starts_with(GOAL_BLOCKED);
    }
    return false;
}

} // namespace

bool answer_has_goal_marker(const std::vector<ai::ChatMessage>& history, std::string_view text)
{
    if (last_line_blocked(text))
        return true;
    // Only an assistant message at the very end of the history counts; an older answer is not
    // searched for.
    if (history.empty() || history.back().role != ai::Role::Assistant)
        return false;
    std::string answer;
    for (const ai::ContentBlock& block : history.back().blocks) {
        std::string_view part;
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            part = t->text;
        else if (const auto* raw = std::get_if<ai::RawJsonBlock>(&block))
            part = raw->display_text;
        else
            continue;
        // Each part starts on a new line. Joined directly, "Done." and "GOAL: blocked" would share
        // one line and the marker would not be found at its start.
        if (!answer.empty())
            answer += '\n';
        answer += part;
    }
    const AnswerMarkerFound parser = ANSWER_MARKER_FOUND.get();
    return parser ? parser(answer) : last_line_blocked(answer);
}

std::optional<CodeCheckRecord> edited_code_check_take(VerificationTracker& tracker)
{
    // Either of the two suppressed flags is enough to hold the note back.
    if (tracker.noted || tracker.suppressed[0] || tracker.suppressed[1] || tracker.edited.empty()
        || tracker.last.kind == VerificationCheck::Kind::Passed)
        return std::nullopt;
    tracker.noted = true;
    CodeCheckRecord record{tracker.edited, {}, tracker.last};
    // The first paths in order win, leaving out those edited or read: from a, b, c, d, e with b
    // read, the record gets a, c, d.
    for (const std::string& path : tracker.impacted) {
        if (record.unread_impacted.size() == UNREAD_IMPACTED_MAX)
            break;
        if (std::ranges::find(tracker.edited, path) == tracker.edited.end()
            && std::ranges::find(tracker.read, path) == tracker.read.end())
            record.unread_impacted.push_back(path);
    }
    return record;
}

std::string edited_code_note(const CodeCheckRecord& record)
{
    const std::string files = text::join_texts(record.edited, ", ");
    std::string note(harness_open::EDITED_CODE);
    note += files;
    // Each ending begins by closing a parenthesis, so the opening text before the file names has
    // to leave one open.
    switch (record.last.kind) {
    case VerificationCheck::Kind::Failed:
        note += "), and the last verification check failed (" + record.last.text
              + "). Fix the failure and rerun a passing build or test before finishing, or briefly state the exact "
                "blocker.";
        break;
    case VerificationCheck::Kind::ZeroTests:
        note += "), and the last test filter matched 0 tests. Run a real passing test or build covering the change, "
                "or briefly state why no check can run here.";
        break;
    case VerificationCheck::Kind::None:
    // edited_code_check_take makes no record for a passed check; the case keeps the switch
    // complete for records built elsewhere.
    case VerificationCheck::Kind::Passed:
        note += ") without running a passing build or test afterwards. Verify the change now and report the command "
                "and actual outcome, or briefly state why no check can run here.";
        break;
    }
    if (!record.unread_impacted.empty())
        note += " Unread impacted callers/tests: " + text::join_texts(record.unread_impacted, ", ") + ".";
    note += harness_open::NOTE_CLOSE;
    return note;
}

} // namespace quarnel::agent
