// app/session_texts.cpp: the steps text, the latest request's summary and the conversation
// excerpt that side requests send a small model.
#include "app/session_texts.h"
#include "app/app_state.h"

#include <algorithm>

#include "agent/planning/todo_list.h"
#include "ai/secrets.h"
#include "app/stream_state.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

using render::TranscriptItem;
using render::TranscriptItemKind;

// These limits count bytes, not characters; head_cut moves a cut back to a character boundary, so
// a shortened text can end a few bytes under its limit.
constexpr size_t FIRST_REQUEST_BYTES = 300;
constexpr size_t REQUEST_LINE_BYTES = 250;
constexpr size_t COMMANDS_SHOWN = 5;
constexpr size_t EDITED_SHOWN = 8;

// conversation_excerpt stops at whichever of the entry count and the byte sum it reaches first.
constexpr size_t EXCERPT_ENTRIES = 12;
constexpr size_t EXCERPT_BYTES = 2'999; // the entry that crosses it stays in
constexpr size_t EXCERPT_HEAD = 400;
constexpr size_t EXCERPT_CALL = 160;
constexpr size_t EXCERPT_LAST_ANSWER = 1'200;

// The result is a view into `text`, so the caller's string must outlive it; the same holds for
// tail_cut.
std::string_view head_cut(std::string_view text, size_t bytes)
{
    return text.size() <= bytes ? text : text.substr(0, text::utf8_floor_boundary(text, bytes));
}

// Keeps the end of the text. The start of the cut is rounded down to a character boundary, so the
// result can be a few bytes longer than `bytes`, never starting inside a character.
std::string_view tail_cut(std::string_view text, size_t bytes)
{
    return text.size() <= bytes ? text : text.substr(text::utf8_floor_boundary(text, text.size() - bytes));
}

// The path an `edit` or `write` call's display line names, or nothing.
std::string_view edited_path(std::string_view call)
{
    std::string_view rest;
    if (call.starts_with("edit ") && call.size() > 5)
        rest = call.substr(5);
    else if (call.starts_with("write "))
        rest = call.substr(6);
    else
        return {};
    // Only the first word after the tool name counts, so anything the display line adds behind the
    // path is dropped: "edit src/a.cpp (3 lines)" gives "src/a.cpp".
    return text::split_first_unicode_word(text::trim_unicode_white_space(rest)).word;
}

// A to-do step that waits on a step not done yet.
bool todo_waiting(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps)
{
    // An id in `after` that matches no step in the list does not block, so a step cannot wait
    // forever on one that is gone; a step with an empty `after` is never waiting.
    return std::any_of(step.after.begin(), step.after.end(), [&](uint32_t id) {
        const auto it = std::find_if(steps.begin(), steps.end(), [&](const agent::TodoStep& s) { return s.id == id; });
        return it != steps.end() && it->state != agent::TodoState::Done;
    });
}

// Adds up to three lines and nothing at all without a list or with an empty one. With step 1 done,
// 2 in progress, 3 waiting on 2 and 4 free, it writes "plan: 1 of 4 steps done", then step 2 as
// "now" and step 4 as "next", since 3 is still blocked.
void push_plan(std::string& out, const AppState& state)
{
    if (!state.todo_list)
        return;
    // The count and both step lines come from this one snapshot, so they agree with each other.
    const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*state.todo_list);
    if (steps.empty())
        return;
    const size_t done = size_t(std::count_if(steps.begin(), steps.end(), [](const agent::TodoStep& s) {
        return s.state == agent::TodoState::Done;
    }));
    out += "plan: " + std::to_string(done) + " of " + std::to_string(steps.size()) +
           (steps.size() == 1 ? " step" : " steps") + " done\n";
    for (const agent::TodoStep& step : steps)
        if (step.state == agent::TodoState::Doing) {
            out += "now: " + step.text + "\n";
            break;
        }
    for (const agent::TodoStep& step : steps)
        if (step.state == agent::TodoState::Todo && !todo_waiting(step, steps)) {
            out += "next: " + step.text + "\n";
            break;
        }
}

// An empty prefix is the signal for conversation_excerpt to skip the item, so a kind that should
// appear there needs a non-empty one.
std::string_view excerpt_prefix(TranscriptItemKind kind)
{
    // There is no default case, so a compiler with switch warnings on can point out a new kind
    // that was not placed here; the return after the switch covers values outside the enum.
    switch (kind) {
    case TranscriptItemKind::Prompt: return "person: ";
    case TranscriptItemKind::Answer: return "agent: ";
    case TranscriptItemKind::ToolCall:
    case TranscriptItemKind::LetterOut: return "call: ";
    case TranscriptItemKind::ToolError: return "failed: ";
    case TranscriptItemKind::Thinking:
    case TranscriptItemKind::ToolOutput:
    case TranscriptItemKind::Diff:
    case TranscriptItemKind::StopNotice:
    case TranscriptItemKind::LetterIn:
    case TranscriptItemKind::SideResult: return {};
    }
    return {};
}

} // namespace

std::string first_text_line_cut(std::string_view text, size_t budget)
{
    // Each line is trimmed before the test and the cut, so a line of white space is passed over
    // and indentation uses up none of the budget.
    for (std::string_view line : text::split_lines_trim_cr(text)) {
        line = text::trim_unicode_white_space(line);
        if (!line.empty())
            return std::string(head_cut(line, budget));
    }
    return {};
}

std::vector<std::string> output_log_edited_paths(const render::TranscriptLog& log, size_t from)
{
    std::vector<std::string> paths;
    // A `from` at or past the end gives an empty result, which is what agent_state_summary gets
    // when the request is the newest item.
    for (size_t i = from; i < log.items.size(); ++i) {
        if (log.items[i].kind != TranscriptItemKind::ToolCall)
            continue;
        const std::string_view path = edited_path(log.items[i].text);
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.emplace_back(path);
    }
    return paths;
}

std::vector<std::string> turn_check_lines(const StreamState& stream)
{
    std::vector<std::string> checks;
    // `result` is empty until the command is back, so a command still running is left out too; the
    // first member of the pair tells success from failure.
    for (const RecentCommand& command : stream.recent_commands)
        if (command.result && !command.is_job_start)
            checks.push_back(std::string(command.result->first ? "\xE2\x9C\x93 " : "\xE2\x9C\x97 ") + command.summary);
    return checks;
}

std::string session_steps_text(const AppState& state)
{
    std::string out;
    if (state.goal_state.active)
        out += "goal: " + state.goal_state.active->text + "\n";
    push_plan(out, state);
    // Takes the oldest prompt of the log, where agent_state_summary takes the newest. The text is
    // cut by bytes only, so it may span several lines.
    for (const TranscriptItem& item : state.output_log.items)
        if (item.kind == TranscriptItemKind::Prompt) {
            out += "first request: ";
            out += head_cut(item.text, FIRST_REQUEST_BYTES);
            break;
        }
    return out;
}

std::string agent_state_summary(const AppState& state)
{
    const std::deque<TranscriptItem>& items = state.output_log.items;
    // The size of the log serves as "no prompt found"; the backward search replaces it with the
    // index of the newest prompt.
    size_t request = items.size();
    for (size_t i = items.size(); i-- > 0;)
        if (items[i].kind == TranscriptItemKind::Prompt) {
            request = i;
            break;
        }
    if (request == items.size())
        return {};
    std::string out;
    out.reserve(1024);

    // Only answers, calls and failures move `newest`, so thinking, tool output or a notice after
    // the final answer does not hide that the turn ended with an answer.
    const TranscriptItem* newest = nullptr;
    size_t calls = 0;
    size_t failed = 0;
    for (size_t i = request + 1; i < items.size(); ++i) {
        const TranscriptItemKind kind = items[i].kind;
        if (kind == TranscriptItemKind::Answer || kind == TranscriptItemKind::ToolCall ||
            kind == TranscriptItemKind::ToolError)
            newest = &items[i];
        calls += kind == TranscriptItemKind::ToolCall;
        failed += kind == TranscriptItemKind::ToolError;
    }
    // The running turn is tested first because an answer already in the log may be followed by
    // more work. After that the newest item decides: an answer followed by another call counts as
    // stopped without an answer, as does a request with nothing after it.
    if (state.turn_running != 0)
        out += "state: the agent is still working\n";
    else if (newest && newest->kind == TranscriptItemKind::Answer &&
             text::trim_unicode_white_space(newest->text).ends_with('?'))
        out += "state: finished, its answer ends with a question to the person\n";
    else if (newest && newest->kind == TranscriptItemKind::Answer)
        out += "state: finished\n";
    else
        out += "state: stopped without an answer\n";
    out += "calls: " + std::to_string(calls) + ", failed: " + std::to_string(failed) + "\n";

    // `state.stream` is dereferenced unchecked, so it must be set whenever the log holds a prompt.
    const std::vector<RecentCommand>& commands = state.stream->recent_commands;
    if (!commands.empty()) {
        out += "commands, oldest first:\n";
        // Starts at the fifth command from the end: with 7 commands at index 2. The comparison
        // comes before the subtraction because 3 - 5 in size_t would wrap to a huge index.
        for (size_t i = commands.size() > COMMANDS_SHOWN ? commands.size() - COMMANDS_SHOWN : 0; i < commands.size();
             ++i) {
            const RecentCommand& command = commands[i];
            out += "- " + command.summary;
            // The missing result must be ruled out before the pair is read. A success without
            // detail text gets a bare "ok", so no colon is left dangling.
            if (!command.result)
                out += " \xE2\x86\x92 not back yet";
            else if (command.result->first && command.result->second.empty())
                out += " \xE2\x86\x92 ok";
            else if (command.result->first)
                out += " \xE2\x86\x92 ok: " + command.result->second;
            else
                out += " \xE2\x86\x92 failed: " + command.result->second;
            out += '\n';
        }
    }
    out += "request: " + first_text_line_cut(items[request].text, REQUEST_LINE_BYTES) + "\n";

    // Starting behind the prompt keeps edits of earlier requests out.
    const std::vector<std::string> edited = output_log_edited_paths(state.output_log, request + 1);
    if (!edited.empty()) {
        out += "edited: ";
        // Ten paths give the first eight and then " and 2 more".
        for (size_t i = 0; i < std::min(edited.size(), EDITED_SHOWN); ++i) {
            if (i > 0)
                out += ", ";
            out += edited[i];
        }
        if (edited.size() > EDITED_SHOWN)
            out += " and " + std::to_string(edited.size() - EDITED_SHOWN) + " more";
        out += '\n';
    }
    // Every reader is a side request to another model: a key a command printed stays here.
    return ai::text_redact_secret_lines(out);
}

// Works in two passes: it picks entries from the newest backwards, so the limits drop the oldest
// ones, then writes the picked ones in reverse to restore reading order.
std::string conversation_excerpt(const render::TranscriptLog& log)
{
    // Both members are views, the text into the log's own items, so the log must stay unchanged
    // until the string is built.
    struct Taken {
        std::string_view prefix;
        std::string_view text;
    };
    std::vector<Taken> taken;
    size_t bytes = 0;
    for (size_t i = log.items.size(); i-- > 0;) {
        const TranscriptItem& item = log.items[i];
        const std::string_view prefix = excerpt_prefix(item.kind);
        if (prefix.empty())
            continue;
        // Trimming first keeps white space out of the byte limits. Below, an empty `taken` means
        // no later entry qualified, so an answer followed by a call gets the shorter limit.
        const std::string_view text = text::trim_unicode_white_space(item.text);
        // A person's words keep their start, an answer its end (more of it when it is the newest),
        // calls and failures a short start.
        const std::string_view kept =
            item.kind == TranscriptItemKind::Prompt   ? head_cut(text, EXCERPT_HEAD)
            : item.kind == TranscriptItemKind::Answer ? tail_cut(text, taken.empty() ? EXCERPT_LAST_ANSWER : EXCERPT_HEAD)
                                                      : head_cut(text, EXCERPT_CALL);
        taken.push_back({prefix, kept});
        // Prefixes and line ends are not counted. An answer of 1200 bytes and four entries of 400
        // make 2800, so a further 400 is still taken and ends the walk at 3200.
        bytes += kept.size();
        if (taken.size() == EXCERPT_ENTRIES || bytes > EXCERPT_BYTES)
            break;
    }
    std::string out;
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        out += it->prefix;
        out += it->text;
        out += '\n';
    }
    return out;
}

} // namespace quarnel::app
