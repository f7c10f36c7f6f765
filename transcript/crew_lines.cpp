// transcript/crew_lines.cpp: crew text is appended in place to the last line; only automatic
// permission decisions are kept, as the label of the call line they belong to.
#include "transcript/crew_lines.h"

#include "agent/tool_call_summary.h"
#include "ai/usage.h"
#include "app/frame_state.h"
#include "app/stream_state.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/turn_notices.h"

namespace quarnel::transcript {

namespace {

// Folds a subagent's progress events into the bounded list of lines kept in its entry. crew_apply
// finds the entry by id and picks a branch by event type: text grows the last line, while calls,
// failures and steering add lines of their own. An automatic decision adds no line at first; it
// waits in the entry until the start of the call with the same id takes it up. Step ends change
// only the step count and the usage sums.
constexpr std::string_view ANSWER_PREFIX = "\xE2\x80\xBA ";   // "› "
constexpr std::string_view THINKING_PREFIX = "\xE2\x9C\xBB "; // "✻ "
constexpr std::string_view FAILED_PREFIX = "\xC3\x97 ";      // "× "
constexpr std::string_view STEERED_PREFIX = "\xE2\x9C\x89 you: "; // "✉ you: "

void line_add(app::SubagentEntry& entry, std::string line)
{
    // 2 matches neither thinking (0) nor answer (1), so text arriving after a call or failure line
    // starts a new line instead of growing that one.
    entry.last_line_kind = 2;
    if (entry.lines.size() >= app::SUBAGENT_LINES_MAX) {
        // At the cap the oldest line makes room, and lines_dropped keeps count of what is gone.
        entry.lines.erase(entry.lines.begin());
        entry.lines_dropped += 1;
    }
    entry.lines.push_back(std::move(line));
}

std::string_view first_line(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

bool decision_is_automatic(const agent::ProgressPermission& decision)
{
    // An absent decider compares unequal to "judge", so a decision with neither field set does not
    // count as automatic.
    return decision.checker.has_value() || decision.by == "judge";
}

app::SubagentEntry* subagent_find(std::span<app::SubagentEntry> list, std::string_view id)
{
    for (app::SubagentEntry& entry : list)
        if (entry.name == id)
            return &entry;
    return nullptr;
}

void crew_append_text(app::SubagentEntry& entry, bool is_answer, std::string_view text)
{
    const uint8_t kind = is_answer ? 1 : 0;
    size_t begin = 0;
    // With a last answer line "› ab", the answer text "c", an empty line and "d" turns it into "›
    // abc" and adds "› d"; the empty piece adds nothing. Only the first piece may continue a line,
    // since each later one follows a line break.
    for (bool first = true; begin <= text.size(); first = false) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(begin, end - begin);
        if (first && !entry.lines.empty() && entry.last_line_kind == kind) {
            std::string& last = entry.lines.back();
            // The size is tested before the append, so the piece that crosses the limit still goes
            // in whole; later pieces for that line are dropped.
            if (last.size() <= app::SUBAGENT_LINE_BYTES_MAX)
                text::push_sanitized_text(piece, last);
        } else if (!piece.empty()) {
            std::string line(is_answer ? ANSWER_PREFIX : THINKING_PREFIX);
            text::push_sanitized_text(piece, line);
            line_add(entry, std::move(line));
            // Has to follow line_add, which has just set the kind to 2; otherwise the next piece
            // of this text could not continue the line.
            entry.last_line_kind = kind;
        }
        if (end == text.size())
            break;
        begin = end + 1;
    }
}

std::optional<std::string> crew_apply(std::span<app::SubagentEntry> list, std::string_view id,
                                      const agent::ProgressEvent& inner)
{
    app::SubagentEntry* found = subagent_find(list, id);
    if (!found)
        return std::nullopt;
    app::SubagentEntry& entry = *found;
    if (const auto* text = inner.as<agent::ProgressText>()) {
        crew_append_text(entry, true, text->text);
    } else if (const auto* thinking = inner.as<agent::ProgressThinking>()) {
        crew_append_text(entry, false, thinking->text);
    } else if (const auto* start = inner.as<agent::ProgressToolStart>()) {
        const std::string call_id = start->id.value_or("");
        // Stays empty when no decision waits for this call, and the line then shows just the name
        // and summary. A missing id reads as "" on both sides, so a decision without an id goes to
        // the next call without one.
        app::DecisionLine decision;
        for (auto it = entry.pending_decisions.begin(); it != entry.pending_decisions.end(); ++it)
            if (it->id == call_id) {
                decision = std::move(*it);
                // Taking the decision out keeps it from labelling a second call. The erase
                // invalidates the iterator, so the loop has to end right after it.
                entry.pending_decisions.erase(it);
                break;
            }
        const std::string name = start->name.value_or("");
        std::string line = decision.label;
        text::push_sanitized_text(name, line);
        line.push_back(' ');
        std::string summary;
        (void)agent::tool_call_summary_line(name, start->args.value_or(""), summary);
        text::push_sanitized_text(summary, line);
        line += decision.text;
        line_add(entry, std::move(line));
    } else if (const auto* done = inner.as<agent::ProgressToolDone>()) {
        const std::string name = done->name.value_or("");
        const bool web = name == "web_search" || name == "web_fetch";
        // The sum counts as partial when the event says so, when a web tool reports no cost, or
        // when searches were counted while no cost is known. This test has to come before the
        // addition below, which would set the cost and hide the last case.
        if (done->cost_partial || (!done->cost && web) || (entry.usage.web_search_requests != 0 && !entry.usage.cost))
            entry.usage.cost_partial = true;
        if (done->cost)
            entry.usage.cost = ai::saturating_add(entry.usage.cost.value_or(0), *done->cost);
        // A call that succeeded adds no line here, because its start already did.
        if (done->is_error) {
            std::string line(FAILED_PREFIX);
            text::push_sanitized_text(name, line);
            const std::string_view output = done->reason ? std::string_view(*done->reason) : std::string_view();
            if (!output.empty()) {
                line += ": ";
                text::push_sanitized_text(first_line(output), line);
            }
            line_add(entry, std::move(line));
        }
    } else if (const auto* step = inner.as<agent::ProgressStepEnd>()) {
        entry.steps += 1;
        ai::usage_add(entry.usage, step->usage);
    } else if (const auto* decision = inner.as<agent::ProgressPermission>()) {
        if (decision_is_automatic(*decision)) {
            // The count stops at its maximum instead of wrapping to 0.
            if (decision->allowed && entry.auto_approvals != UINT32_MAX)
                entry.auto_approvals += 1;
            // At the cap the decision that has waited longest is dropped; if its call still
            // starts, it is shown without a label.
            if (entry.pending_decisions.size() >= app::SUBAGENT_DECISIONS_MAX)
                entry.pending_decisions.erase(entry.pending_decisions.begin());
            app::DecisionLine line;
            line.id = decision->id.value_or("");
            line.label = approval_label(decision->allowed, decision->by.value_or(""), decision->took_ms);
            line.text = " \xC2\xB7 [";
            text::push_sanitized_text(decision->checker.value_or("unknown model"), line.text);
            line.text += "]";
            const std::string_view reason =
                text::trim_unicode_white_space(decision->reason ? std::string_view(*decision->reason) : std::string_view());
            // The reason is written out only for an allowed call; a denied one shows just its
            // label and the checker.
            if (decision->allowed && !reason.empty()) {
                line.text += ": ";
                text::push_sanitized_text(reason, line.text);
            }
            entry.pending_decisions.push_back(std::move(line));
        }
    } else if (const auto* steered = inner.as<agent::ProgressSteered>()) {
        std::string line(STEERED_PREFIX);
        text::push_sanitized_text(first_line(steered->text), line);
        line_add(entry, std::move(line));
    }
    // The last line is returned for events that added none too, such as a step end, so a result
    // does not mean that something new was written.
    if (entry.lines.empty())
        return std::nullopt;
    return entry.lines.back();
}

} // namespace quarnel::transcript
