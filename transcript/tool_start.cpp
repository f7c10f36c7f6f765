// transcript/tool_start.cpp: finished records are recycled through `finished_tool_calls`, so a
// turn of many calls reuses the strings of a few records.
#include "transcript/tool_start.h"

#include "agent/permissions/checker_text.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/rule_target.h"
#include "agent/permissions/rules/rule_suggest.h"
#include "agent/tool_call_args.h"
#include "agent/tool_call_summary.h"
#include "app/run_utils.h"
#include "app/stream_state.h"
#include "json/tool_args.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/letter_lines.h"
#include "tools/fronts/ssh_limits.h"
#include "tools/shell/discovery.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quarnel::transcript {

namespace {

// Counts the bytes of the command kept before the ellipsis, which is added on top.
constexpr size_t COMMAND_PREVIEW_BYTES = 80;

// Brings a recycled record back to a blank state. tool_call_start_render fills many fields only
// for certain tools or outcomes, so a field missing here would carry the value of an earlier call
// into the next one; a field added to the record needs a line here too.
void record_reset(app::PendingToolCall& record)
{
    record.slot = 0;
    record.mcp_known = false;
    record.mcp_server = 0;
    record.id.clear();
    record.decision_label.clear();
    record.letter_to.clear();
    record.letter_text.clear();
    record.summary.clear();
    record.live_a.clear();
    record.live_b.clear();
    record.live_c.clear();
    record.live_d.clear();
    record.edits.clear();
    record.path.clear();
    record.command_preview.clear();
    record.permission_note.clear();
    record.permission_rule.clear();
    record.done = 0;
    record.started_secs = 0;
    // Outside the range of a real start: the remainder stored by tool_call_start_render for a time
    // after the epoch is at most 999'999'999.
    record.started_nanos = 1'000'000'000;
    record.job_ref = 0;
    // Stands for no job reference; a call whose summary yields a job wait gets 0 or 1 instead.
    record.job_ref_kind = 2;
    record.command.clear();
    record.advisor = false;
    record.name.clear();
    record.args.clear();
}

// The first line of the command that is not blank, trimmed, display-safe, at most 80 bytes.
std::string command_preview(std::string_view command)
{
    size_t begin = 0;
    // The bound is inclusive so that an empty command, or the empty piece after a final line feed,
    // still passes through once; the break below then ends the loop before begin can step past the
    // end.
    while (begin <= command.size()) {
        size_t end = command.find('\n', begin);
        if (end == std::string_view::npos)
            end = command.size();
        const std::string_view line = text::trim_unicode_white_space(command.substr(begin, end - begin));
        if (!line.empty()) {
            const text::MaybeOwnedText safe = text::display_safe_text(line);
            // Trimmed a second time because making the text display-safe can change what stands at
            // its edges, and the length is measured on what will be shown.
            const std::string_view shown = text::trim_unicode_white_space(safe.view());
            if (shown.size() <= COMMAND_PREVIEW_BYTES)
                return std::string(shown);
            // The cut moves back to a character boundary so that no UTF-8 sequence is split: with
            // a two-byte character at offsets 79 and 80, 79 bytes are kept.
            std::string out(shown.substr(0, text::utf8_floor_boundary(shown, COMMAND_PREVIEW_BYTES)));
            out += text::ELLIPSIS;
            return out;
        }
        if (end == command.size())
            break;
        begin = end + 1;
    }
    return {};
}


// The note under a refused call that a rule of the project could let through: the risk its
// refusal named, then the rule.
void permission_note_build(app::AppState& state, app::PendingToolCall& record, std::string_view name,
                           std::string_view args, std::string_view reason)
{
    const std::filesystem::path working_dir = app::cached_working_dir(state);
    // Lets the rule suggestion ask whether a command is a mere lookup. The check takes a span of
    // strings, so the view is copied into one string and passed as a span of length one.
    const auto harmless = [&working_dir](std::string_view command) {
        const std::string one(command);
        return agent::command_is_lookup(working_dir, std::span<const std::string>(&one, 1));
    };
    const std::optional<std::string> rule =
        agent::rule_suggest_for_call(agent::permit_rule_kind(name),
                                     agent::rule_target_of(agent::permit_call_target(name, args, working_dir)),
                                     working_dir, tools::glob_home_dir(), harmless);
    // Without a rule to offer, the note and the rule both stay empty; otherwise both are set, so
    // the two fields go together.
    if (!rule)
        return;
    std::string& note = record.permission_note;
    note = "  ";
    // The risk is named only when the reason maps to a known domain; otherwise the note goes
    // straight to "next time" and the rule.
    if (const std::optional<agent::CheckerDomainBit> domain = agent::checker_domain_from_reason(reason)) {
        note += state::translate_ui_text("why: ");
        note += agent::checker_domain_row(*domain).key;
        note += " \xc2\xb7 ";
    }
    note += state::translate_ui_text("next time ");
    text::push_sanitized_text(*rule, note);
    note += state::translate_ui_text(" \xc2\xb7 Ctrl+N remembers it for the project");
    // The rule is stored as suggested, while the note above holds its sanitized form, which is
    // meant for display and may differ from it.
    record.permission_rule = *rule;
}

} // namespace

// Only `bash` gets another name. For other tools the result is the caller's own view, so it lives
// no longer than the text passed in.
std::string_view tool_display_name(std::string_view name)
{
    if (name != "bash")
        return name;
    // Worked out on the first `bash` call and kept for the life of the process; the views point to
    // literals and never dangle.
    static const std::string_view shell = [] {
        switch (tools::shell_kind()) {
        case tools::ShellKind::Pwsh:
            return std::string_view("pwsh");
        case tools::ShellKind::WindowsPowerShell:
            return std::string_view("ps");
        default:
            return std::string_view("bash");
        }
    }();
    return shell;
}

// Gives the (old, new) text pairs of a call that changes a file. A `write` yields one pair with an
// empty old side; an `edit` yields the pair at the top level, if present, then those of its
// "edits" list in order. Other tools and arguments that do not parse yield none.
std::vector<std::pair<std::string, std::string>> tool_call_edits(std::string_view name, std::string_view args)
{
    std::vector<std::pair<std::string, std::string>> edits;
    if (name != "write" && name != "edit")
        return edits;
    const auto parsed = json::tool_args_parse_text(args);
    if (!parsed)
        return edits;
    if (name == "write") {
        if (std::optional<std::string> content = agent::tool_call_field_pair(args, "", "content").second)
            edits.emplace_back(std::string(), std::move(*content));
        return edits;
    }
    const auto pair_of = [&](const json::ToolArgs& fields) {
        std::optional<std::string_view> old_text, new_text;
        // The spellings are tried in order and the first that holds a string wins, so "old" beats
        // "old_string" when both are given.
        for (std::string_view key : {"old", "old_string", "old_text"})
            if (!old_text)
                old_text = json::tool_arg_string(fields, key);
        for (std::string_view key : {"new", "new_string", "new_text"})
            if (!new_text)
                new_text = json::tool_arg_string(fields, key);
        // One side is enough, the other becoming empty. With neither there is no pair, so a call
        // that has only an "edits" list does not gain a blank pair in front. The views are copied
        // since they are read from the parsed arguments, which end with this function.
        if (old_text || new_text)
            edits.emplace_back(std::string(old_text.value_or("")), std::string(new_text.value_or("")));
    };
    pair_of(*parsed);
    if (const std::vector<json::ToolArgs>* list = json::tool_arg_objects(*parsed, "edits"))
        for (const json::ToolArgs& fields : *list)
            pair_of(fields);
    return edits;
}

// Builds the record of a call that is starting and puts it among the calls in flight, with a
// matching row in the live area. The summary is put together in steps whose order matters: name
// and arguments, then the decision's text, then the advisor's renaming; the row copies the
// finished result.
void tool_call_start_render(app::AppState& state, std::string_view id, std::string_view name, std::string_view args)
{
    app::StreamState& stream = *state.stream;
    app::PendingToolCall record;
    if (!stream.finished_tool_calls.empty()) {
        record = std::move(stream.finished_tool_calls.back());
        stream.finished_tool_calls.pop_back();
        record_reset(record);
    }
    record.id.assign(id);
    record.name.assign(name);
    record.args.assign(args);

    // Summary: the display name, a space and the argument summary.
    text::push_sanitized_text(tool_display_name(name), record.summary);
    record.summary.push_back(' ');
    // The length with the space shows whether the argument summary added anything. If not, the
    // space is taken off again, so a call without one reads "name" and not "name ".
    const size_t before = record.summary.size();
    const std::optional<agent::JobOutputWait> wait = agent::tool_call_summary_line(name, args, record.summary);
    if (record.summary.size() == before)
        record.summary.pop_back();
    if (wait) {
        record.job_ref = wait->id;
        record.job_ref_kind = wait->waits ? 1 : 0;
    }

    // The permission decision taken before the call started. Its text stands beside the summary,
    // not in its place: the row must still say what ran.
    for (auto it = stream.decision_lines.begin(); it != stream.decision_lines.end(); ++it) {
        // The entry is used up by this call. Its label and text are taken before the erase, which
        // invalidates the iterator, hence the break.
        if (it->id == id) {
            record.decision_label = std::move(it->label);
            record.summary += it->text;
            stream.decision_lines.erase(it);
            break;
        }
    }
    // A refused call: the rule that would let it through next time, which Ctrl+N saves.
    for (size_t i = 0; i < stream.refusal_notes.size(); ++i) {
        if (stream.refusal_notes[i].id == id) {
            // The reason is moved out first because the last entry then overwrites this slot. That
            // removal does not keep the list's order, which is harmless to a search by id.
            const std::string reason = std::move(stream.refusal_notes[i].reason);
            stream.refusal_notes[i] = std::move(stream.refusal_notes.back());
            stream.refusal_notes.pop_back();
            permission_note_build(state, record, name, args, reason);
            break;
        }
    }

    if (name == "task") {
        // A missing field compares unequal to the wrapped "advisor", so a task without a type
        // stays a plain task.
        if (json_string_field(args, "subagent_type") == std::optional<std::string>("advisor")) {
            record.advisor = true;
            // Only the leading name is replaced, so "task look" becomes "advisor · look" and any
            // decision text added above survives.
            if (record.summary.starts_with("task"))
                record.summary.replace(0, 4, "advisor \xc2\xb7");
            // Sets one bit and leaves the others as they are.
            stream.advisor_pending |= 2;
        }
    } else if (name == "send_message") {
        // A missing field becomes an empty string, so the letter's fields hold no trace of whether
        // it was given.
        auto [to, message] = agent::tool_call_field_pair(args, "to", "message");
        record.letter_to = std::move(to).value_or("");
        record.letter_text = std::move(message).value_or("");
    }

    record.edits = tool_call_edits(name, args);
    // The path is filled only when there is at least one edit pair; a `write` without content gets
    // none.
    if (!record.edits.empty()) {
        if (const auto parsed = json::tool_args_parse_text(args))
            if (const auto path = json::tool_arg_string(*parsed, "path"))
                text::push_sanitized_text(*path, record.path);
    } else if (name == "bash") {
        if (std::optional<std::string> command = json::tool_args_get_string(args, "command")) {
            if (const auto parsed = json::tool_args_parse_text(args))
                if (const auto whole = json::tool_arg_string(*parsed, "command"))
                    record.command.assign(*whole);
            // Made from the stored command, which therefore has to be filled first; an empty
            // command gives an empty preview.
            record.command_preview = command_preview(record.command);
        }
    }
    // `mcp_call`: CALL POINT (later) — the session's MCP server list is not kept in the app state
    // yet, so `mcp_known` stays false.

    if (stream.tool_calls_started != UINT32_MAX)
        stream.tool_calls_started += 1;
    // The start is the time of the last stream event, not a fresh clock reading, so record and row
    // agree. It is split into whole seconds and the rest: 12.5 s gives 12 and 500'000'000.
    const auto since = stream.last_event_at.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    record.started_secs = uint64_t(secs.count());
    record.started_nanos = uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());

    // The live area's row of the call in flight.
    app::ToolCallRow row;
    // The row takes copies, as the record keeps its own id and summary.
    row.id = record.id;
    row.label = record.summary;
    row.started = stream.last_event_at;
    row.flags[0] = record.advisor ? 1 : 0;
    state.live.tool_rows.push_back(std::move(row));

    // Must come last: the move leaves the local record's strings unspecified, so nothing may read
    // them afterwards.
    stream.pending_tool_calls.push_back(std::move(record));
}

} // namespace quarnel::transcript
