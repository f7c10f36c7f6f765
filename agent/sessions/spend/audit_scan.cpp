/*
 * Turns session journals into one summary of requests, tokens, cache misses, repeated reads and
 * tool errors, with a list of signals drawn from them. A scan opens each journal, takes the branch
 * that ends at its newest entry, replays its spend and adds the result to an accumulator, one for
 * the current window and one for the equally long window before it. Accumulating only gathers raw
 * totals and maps. A finishing step, run once after the last session, computes percentages, sorts
 * and cuts the lists and then derives the signals from those lists. Sums saturate almost
 * throughout, so huge figures stick at the maximum instead of wrapping.
 */
#include "agent/sessions/spend/audit_scan.h"

#include "ai/secrets.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/state_records.h"
#include "agent/journal/tree_index.h"
#include "agent/planning/todo_apply.h"
#include "agent/planning/todo_form.h"
#include "agent/sessions/spend/audit_todo.h"
#include "ai/usage.h"
#include "json/tool_args.h"
#include "state/sort.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Limit in bytes, not characters, for the text kept of an error line; the ellipsis added after a
// cut comes on top of it.
constexpr size_t AUDIT_SIGNATURE_BYTES = 100;

// Clamps at zero, so a window longer than the time since the epoch starts at 0 instead of wrapping
// to a huge start that would exclude every record.
uint64_t audit_sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Kind 0 is open-ended from since, kind 1 is the half-open range from since up to but not
// including until, and any other kind takes everything. The half-open end lets two adjoining
// windows share a border without counting a record twice.
bool audit_in_window(const AuditWindow& window, uint64_t time)
{
    if (window.kind == 0)
        return time >= window.since;
    if (window.kind == 1)
        return time >= window.since && time < window.until;
    return true;
}

// The top-level "path" of a call's arguments when it is a string; empty otherwise.
std::string audit_call_path(std::string_view arguments)
{
    return json::tool_args_get_string(arguments, "path").value_or(std::string());
}

// The text of a block in either text form; empty for any other block.
std::string_view audit_block_text(const ai::ContentBlock& block)
{
    if (const auto* text = std::get_if<ai::TextBlock>(&block))
        return text->text;
    if (const auto* raw = std::get_if<ai::RawJsonBlock>(&block))
        return raw->display_text;
    return {};
}

// The cached part is capped at the input, so the result stays within 0 to 100 even if more was
// read from the cache than the input reports; no input gives 0. With input 2000 and cache_read
// 1500 it is 75.
double audit_hit_pct(uint64_t input, uint64_t cache_read)
{
    return input == 0 ? 0.0 : double(std::min(input, cache_read)) * 100.0 / double(input);
}

} // namespace

// Gives 0 when the time can't be read and also for times before the epoch. In a windowed scan a 0
// lies before any nonzero start, so such a journal is skipped there.
uint64_t audit_mtime_ms(const fs::path& path)
{
    std::error_code failed;
    const fs::file_time_type written = fs::last_write_time(path, failed);
    if (failed)
        return 0;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::file_clock::to_sys(written).time_since_epoch())
                           .count();
    return ms < 0 ? 0 : uint64_t(ms);
}

// Matches case-sensitive prefixes after trimming, so an indented "   Compiling foo" is noise while
// "compiling foo" is not. It picks signatures and is used again in audit_finish to rank them, so a
// new prefix changes both.
bool audit_output_noise_line(std::string_view line)
{
    const std::string_view t = text::trim_unicode_white_space(line);
    for (const std::string_view prefix : {"xtask: warm:", "Compiling ", "Running ", "Checking ", "Finished ",
                                          "Blocking waiting", "===", "---"})
        if (t.starts_with(prefix))
            return true;
    return false;
}

// Reduces an error's output to one line, so that equal failures fall under one key. For bash it
// takes the first non-noise line that looks like a failure, else the first non-noise line; for
// other tools, or when bash printed only noise, the first non-blank line. From "Compiling a",
// "warning: x", "error: y" bash gives "error: y", another tool "Compiling a". Blank output gives
// an empty signature.
std::string audit_tool_error_signature(std::string_view tool, std::string_view error_text)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(error_text);
    std::string_view chosen;
    bool found = false;
    if (tool == "bash") {
        std::optional<std::string_view> first_kept;
        for (std::string_view raw : lines) {
            const std::string_view line = text::trim_unicode_white_space(raw);
            if (line.empty() || audit_output_noise_line(line))
                continue;
            // Remembered as the fallback while the search goes on for a line that names the
            // failure.
            if (!first_kept)
                first_kept = line;
            const bool names_failure =
                line.starts_with("error:") || line.starts_with("error[") || line.starts_with("fatal:") ||
                (line.starts_with("Traceback ") && line.size() >= 10);
            bool contains = false;
            for (std::string_view part : {"FAILED", "panicked at", "Error:", "Exception:", "command not found",
                                          "Permission denied", "No such file"})
                contains = contains || line.find(part) != std::string_view::npos;
            if (names_failure || contains) {
                chosen = line;
                found = true;
                break;
            }
        }
        if (!found && first_kept) {
            chosen = *first_kept;
            found = true;
        }
    }
    if (!found) {
        for (std::string_view raw : lines) {
            const std::string_view line = text::trim_unicode_white_space(raw);
            if (!line.empty()) {
                chosen = line;
                break;
            }
        }
    }
    // The report goes to the model: a token or key the error printed must not go with it.
    std::string out = text::utf8_lossy(chosen);
    // The whole line is tested before it is shortened, because a secret cut in half might no
    // longer be recognised and its first part would stay in the text.
    if (ai::text_has_secret_material(out))
        out = "[redacted]";
    if (out.size() > AUDIT_SIGNATURE_BYTES) {
        // The cut moves back to a character boundary, so a multi-byte character across byte 100 is
        // dropped whole and the text stays valid UTF-8.
        out.resize(text::utf8_floor_boundary(out, AUDIT_SIGNATURE_BYTES));
        out += text::ELLIPSIS;
    }
    return out;
}

// Both map levels create missing entries with a count of 0, so the first error of a tool needs no
// special case. Errors with an empty signature are counted too, under the empty key.
void audit_tool_error_record(std::string_view tool, std::string_view error_text,
                             std::map<std::string, std::map<std::string, uint64_t>>& tool_errors)
{
    uint64_t& count = tool_errors[std::string(tool)][audit_tool_error_signature(tool, error_text)];
    count = ai::saturating_add(count, 1);
}

// Compares each counted request of cause Normal with the counted request before it, whatever the
// cause of that one. The first counted request has nothing to be compared with and is never a
// miss.
std::vector<UnexplainedMiss> spend_unexplained_misses(const std::vector<SpendRequest>& requests)
{
    std::vector<UnexplainedMiss> misses;
    const SpendRequest* prev = nullptr;
    for (size_t i = 0; i < requests.size(); ++i) {
        const SpendRequest& request = requests[i];
        // Uncounted requests are passed over without becoming prev, so the comparison reaches back
        // across them.
        if (!request.counted)
            continue;
        if (prev && request.cause == CacheCause::Normal) {
            const uint64_t in = request.usage.input;
            const uint64_t cr = request.usage.cache_read;
            const uint64_t prev_in = prev->usage.input;
            const uint64_t prev_cr = prev->usage.cache_read;
            // Low means at least 5000 input with under half of it cached, unless the cache still
            // covers 80% of the previous input. With input 40000, cache_read 9000 and previous
            // input 10000 it is not low: 18000 is below 40000, but 45000 reaches 40000, so the
            // prompt grew while the earlier part was still read from the cache.
            const bool low = in >= 5000 && 2 * cr < in && !(prev_in > 0 && 5 * cr >= 4 * prev_in);
            // Less than half of the previous cache read is left. From 20000 down to 9000 is a
            // drop, down to exactly 10000 is not. Previous reads under 10000 are ignored.
            const bool drop = prev_cr >= 10000 && 2 * cr < prev_cr;
            if (low || drop) {
                UnexplainedMiss miss;
                // The recorded pause is preferred. The gap between the two request times stands in
                // only when both are set and in order, since the unsigned subtraction would wrap
                // otherwise.
                if (request.cache.paused_ms)
                    miss.seconds = *request.cache.paused_ms / 1000;
                else if (request.time_ms != 0 && prev->time_ms != 0 && request.time_ms >= prev->time_ms)
                    miss.seconds = (request.time_ms - prev->time_ms) / 1000;
                // Counted from 1 over all requests, uncounted ones included; whoever looks the
                // request up again must subtract 1.
                miss.request = i + 1;
                miss.user_turns = request.user_turns;
                miss.in = in;
                miss.cr = cr;
                miss.cw = request.usage.cache_write;
                miss.causes = request.cache.causes;
                miss.prefix_drop = drop;
                // The system hashes decide when both requests have one. Otherwise the wire head
                // hashes are compared, and a current request without one is not reported as
                // shifted.
                if (request.cache.sys_hash && prev->cache.sys_hash)
                    miss.sys_hash_shifted = *request.cache.sys_hash != *prev->cache.sys_hash;
                else if (prev->cache.wire_head_hash)
                    miss.sys_hash_shifted =
                        request.cache.wire_head_hash && *request.cache.wire_head_hash != *prev->cache.wire_head_hash;
                miss.prefix_not_ok = request.cache.prefix_ok == false;
                misses.push_back(miss);
            }
        }
        prev = &request;
    }
    return misses;
}

// Returns nothing only for an empty map; the test for an unset top lets even a count of 0 win when
// it comes first.
std::optional<std::string> audit_pick_top_model(const std::map<std::string, uint64_t>& counts)
{
    std::optional<std::string> top;
    uint64_t best = 0;
    // The map walks names in byte order: only a strictly higher count replaces the first.
    for (const auto& [model, count] : counts)
        if (!top || count > best) {
            top = model;
            best = count;
        }
    return top;
}

// Adds one session to the accumulator; rows and spend must come from the same journal, and a
// second call for the same window would count the session twice. For the whole history many totals
// come ready from spend, while a window recounts them from requests and rows. Each of those
// figures must be filled by only one of the two paths, or it doubles.
void audit_accumulate_session(const std::vector<BranchUsageRow>& rows, const SessionSpend& spend,
                              const std::string& name, const std::string& project, const AuditWindow& window,
                              AuditAccumulator& acc)
{
    AuditSummary& s = acc.summary;
    // The whole history takes the session's own totals; a window counts what lies inside it.
    const bool whole = window.kind == 2;
    s.sessions = ai::saturating_add(s.sessions, 1);
    // A model name as the figures show it: trimmed, "unknown" when empty.
    const auto named_model = [](std::string_view model) {
        const std::string_view trimmed = text::trim_unicode_white_space(model);
        return std::string(trimmed.empty() ? std::string_view("unknown") : trimmed);
    };
    // A request's model: its entry in the session's list, else the session's own.
    const auto request_model = [&](const SpendRequest& request) {
        // The index is checked against the list first, so an index outside it or an empty entry
        // falls back to the session's model.
        const bool listed = request.model_index < spend.models.size() && !spend.models[request.model_index].empty();
        return named_model(listed ? spend.models[request.model_index] : spend.model);
    };
    const auto model_row = [&](const std::string& model) -> AuditModelRow& {
        AuditModelRow& row = acc.models[model];
        row.model = model;
        return row;
    };
    // Holds the model names already credited with this session. A session that used two models
    // adds one to both rows, so the rows' session counts can add up to more than the total.
    std::set<std::string> models_seen;
    for (const SpendRequest& request : spend.requests) {
        if (!audit_in_window(window, request.time_ms))
            continue;
        s.requests = ai::saturating_add(s.requests, 1);
        if (request.counted)
            s.counted = ai::saturating_add(s.counted, 1);
        s.input = ai::saturating_add(s.input, request.usage.input);
        s.output = ai::saturating_add(s.output, request.usage.output);
        s.cache_read = ai::saturating_add(s.cache_read, request.usage.cache_read);
        s.cache_write = ai::saturating_add(s.cache_write, request.usage.cache_write);
        // Indexed by the numeric value of CacheCause, so the order here must follow that enum. A
        // value of 6 or more is left out of these counts.
        uint64_t* causes[] = {&s.first, &s.cold, &s.clear, &s.fold, &s.switch_, &s.normal};
        if (size_t(request.cause) < 6)
            ++*causes[size_t(request.cause)];
        // Only a window counts folds and clearings request by request; the whole history adds the
        // session's own totals further down.
        if (!whole) {
            if (request.after_fold)
                s.folds = ai::saturating_add(s.folds, 1);
            if (request.cause == CacheCause::Clear)
                s.clearings = ai::saturating_add(s.clearings, 1);
        }
        AuditModelRow& row = model_row(request_model(request));
        if (models_seen.insert(row.model).second)
            ++row.sessions;
        ++row.requests;
        row.input = ai::saturating_add(row.input, request.usage.input);
        row.output = ai::saturating_add(row.output, request.usage.output);
        row.cache_read = ai::saturating_add(row.cache_read, request.usage.cache_read);
    }
    // A session with no request here still counts for its own model.
    if (models_seen.empty())
        ++model_row(named_model(spend.model)).sessions;
    AuditSessionRow anomaly;
    anomaly.id = name;
    anomaly.project = project;
    std::map<std::string, uint64_t> misses_by_model;
    // Misses are sought over the whole session and filtered by time afterwards, so the first
    // request inside the window is still compared with its predecessor outside.
    for (const UnexplainedMiss& miss : spend_unexplained_misses(spend.requests)) {
        const SpendRequest& request = spend.requests[miss.request - 1];
        if (!audit_in_window(window, request.time_ms))
            continue;
        ++anomaly.misses;
        if (miss.prefix_drop)
            ++anomaly.prefix_drops;
        ++misses_by_model[request_model(request)];
    }
    // Names the model with the most misses inside the window, or the session's own model when
    // there were none.
    anomaly.model = audit_pick_top_model(misses_by_model).value_or(named_model(spend.model));
    s.unexplained_misses = ai::saturating_add(s.unexplained_misses, anomaly.misses);
    s.prefix_drops = ai::saturating_add(s.prefix_drops, anomaly.prefix_drops);
    if (whole) {
        s.turns = ai::saturating_add(s.turns, spend.user_turns);
        s.folds = ai::saturating_add(s.folds, spend.folds);
        s.clearings = ai::saturating_add(s.clearings, spend.clearings);
        s.memory_recalls = ai::saturating_add(s.memory_recalls, spend.memory_recalls);
        s.memory_dupes = ai::saturating_add(s.memory_dupes, spend.memory_dupes);
        s.memory_revised = ai::saturating_add(s.memory_revised, spend.memory_revised);
        s.oversized_results = ai::saturating_add(s.oversized_results, spend.oversized_results);
        s.oversized_bytes = ai::saturating_add(s.oversized_bytes, spend.oversized_bytes);
        anomaly.oversized = spend.oversized_results;
        // Every read call of the history with its result's size.
        for (const ContextBlock& block : spend.blocks) {
            if (block.block_class != BlockClass::ToolResults || block.name != "read" || block.target.empty())
                continue;
            // A new path starts with both figures at 0. The accumulator is shared by all sessions
            // of the window, so reads of an equal path in different sessions add up.
            auto& [count, bytes] = acc.reads[block.target];
            ++count;
            bytes = ai::saturating_add(bytes, block.size);
        }
    }

    // Todo calls whose result came back as an error, before the next assistant message.
    std::set<std::string> failed_todo;
    {
        // A separate pass is needed because a result comes after its call, while the replay below
        // must already know whether the call failed when it reaches it.
        std::set<std::string> pending;
        for (const BranchUsageRow& row : rows) {
            const auto* message = std::get_if<ai::ChatMessage>(&row.record.body);
            if (!message)
                continue;
            if (message->role == ai::Role::Assistant) {
                // Calls left unanswered are forgotten here, so a later error with the same id
                // can't mark them as failed.
                pending.clear();
                for (const ai::ContentBlock& block : message->blocks)
                    if (const auto* use = std::get_if<ai::ToolUseBlock>(&block); use && use->name == "todo")
                        pending.insert(use->id);
                continue;
            }
            for (const ai::ContentBlock& block : message->blocks)
                if (const auto* result = std::get_if<ai::ToolResultBlock>(&block);
                    result && result->is_error && pending.contains(result->tool_use_id))
                    failed_todo.insert(result->tool_use_id);
        }
    }
    // The todo list as the model left it, call after call, through the todo tool's own apply; a
    // journaled snapshot replaces its steps.
    TodoList todo_list;
    // Calls by id: their tool and, in a window, their top-level "path".
    std::map<std::string, std::pair<std::string, std::string>> calls_seen;
    // Carried across all messages of the session, so that a recall can be recognised as a repeat
    // of an earlier one.
    std::map<std::string, uint32_t> memory_seen;
    for (const BranchUsageRow& row : rows) {
        if (row.record.kind == SessionRecordKind::Todo) {
            if (std::optional<std::vector<TodoStep>> steps = session_record_todo_steps(row.record))
                todo_list_replace_steps(todo_list, std::move(*steps), std::chrono::steady_clock::now());
            continue;
        }
        if (row.record.kind == SessionRecordKind::Lean && audit_in_window(window, row.record.time)) {
            // One check of Lean blocks: its declarations by verdict.
            if (const auto lean = session_record_lean_read(row.record); lean && *lean) {
                // The first star opens the read result, the second the optional inside it; both
                // were tested in the condition above.
                const LeanCheckRecord& check = **lean;
                s.lean_checks = ai::saturating_add(s.lean_checks, 1);
                s.lean_ok = ai::saturating_add(s.lean_ok, check.ok);
                s.lean_sorry = ai::saturating_add(s.lean_sorry, check.sorry);
                s.lean_axiom = ai::saturating_add(s.lean_axiom, check.custom_axiom);
                s.lean_fail = ai::saturating_add(s.lean_fail, check.fail);
            }
            continue;
        }
        const auto* message = std::get_if<ai::ChatMessage>(&row.record.body);
        if (!message)
            continue;
        const bool inside = audit_in_window(window, row.record.time);
        size_t calls = 0, todo_calls = 0;
        for (const ai::ContentBlock& block : message->blocks) {
            const auto* use = std::get_if<ai::ToolUseBlock>(&block);
            if (!use)
                continue;
            ++calls;
            if (use->name != "todo" || message->role != ai::Role::Assistant)
                continue;
            ++todo_calls;
            // The call and its argument bytes count even if it failed or can't be parsed, since
            // they were sent all the same; the step figures below need a call that was read.
            if (inside) {
                s.todo_calls = ai::saturating_add(s.todo_calls, 1);
                s.todo_bytes = ai::saturating_add(s.todo_bytes, use->arguments.size());
            }
            if (failed_todo.contains(use->id))
                continue;
            // Read as the todo tool read it; a call it could not read changed nothing.
            std::expected<std::vector<TodoItem>, std::string> sent = todo_list_from_json(use->arguments);
            if (!sent)
                continue;
            // Held over counting and applying. Counting must come first, as it compares the sent
            // steps with the list before this call changes it. An empty list is not counted but is
            // still applied.
            const std::lock_guard guard(todo_list.lock);
            if (inside && !sent->empty()) {
                const AuditTodoCounts counted = audit_todo_count(todo_list.steps, *sent);
                s.todo_steps_sent = ai::saturating_add(s.todo_steps_sent, counted.steps_sent);
                s.todo_textless_steps = ai::saturating_add(s.todo_textless_steps, counted.textless_steps);
                s.todo_reused_numbers = ai::saturating_add(s.todo_reused_numbers, counted.reused_numbers);
                s.todo_state_only = ai::saturating_add(s.todo_state_only, counted.state_only ? 1 : 0);
            }
            (void)todo_apply(todo_list, std::move(*sent), std::chrono::steady_clock::now());
        }
        if (inside && message->role == ai::Role::Assistant && calls == 1 && todo_calls == 1)
            s.todo_solo_steps = ai::saturating_add(s.todo_solo_steps, 1);
        if (message->role == ai::Role::Assistant) {
            // Every call of the branch, inside the window or not: a result inside may answer one
            // made before it.
            for (const ai::ContentBlock& block : message->blocks)
                if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
                    calls_seen[use->id] = {use->name, whole ? std::string() : audit_call_path(use->arguments)};
            continue;
        }
        if (!whole) {
            for (const ai::ContentBlock& block : message->blocks) {
                // Runs before the window test, so that facts recalled earlier pass through
                // memory_seen and a repeat inside the window can count as a duplicate.
                const MemoryRecallCounts recalled = memory_recalls_count(audit_block_text(block), memory_seen);
                if (!inside)
                    continue;
                s.memory_recalls = ai::saturating_add(s.memory_recalls, recalled.recalls);
                s.memory_dupes = ai::saturating_add(s.memory_dupes, recalled.dupes);
                s.memory_revised = ai::saturating_add(s.memory_revised, recalled.revised);
            }
            // A message that holds nothing but tool results answers calls and is not a turn. One
            // block of another kind makes it a turn, counted once however many blocks it has; an
            // empty message is none.
            if (inside && std::ranges::any_of(message->blocks, [](const ai::ContentBlock& block) {
                    return !std::holds_alternative<ai::ToolResultBlock>(block);
                }))
                s.turns = ai::saturating_add(s.turns, 1);
        }
        if (!inside)
            continue;
        for (const ai::ContentBlock& block : message->blocks) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&block);
            if (!result)
                continue;
            const auto seen = calls_seen.find(result->tool_use_id);
            // A result whose call was not met earlier in the branch is filed under the plain name
            // "tool".
            const std::string tool = seen == calls_seen.end() ? "tool" : seen->second.first;
            if (!whole) {
                // Strictly greater, so a result of exactly the limit is not oversized. This path
                // is for windows only, as the whole history already took these figures from spend.
                if (result->content.size() > OVERSIZED_RESULT_BYTES) {
                    s.oversized_results = ai::saturating_add(s.oversized_results, 1);
                    s.oversized_bytes = ai::saturating_add(s.oversized_bytes, result->content.size());
                    ++anomaly.oversized;
                }
                if (tool == "read" && seen != calls_seen.end() && !seen->second.second.empty()) {
                    auto& [count, bytes] = acc.reads[seen->second.second];
                    ++count;
                    bytes = ai::saturating_add(bytes, result->content.size());
                }
            }
            // Errors are gathered here for windows and the whole history alike; spend supplies no
            // count for them.
            if (result->is_error) {
                audit_tool_error_record(tool, result->content, acc.errors);
                ++anomaly.errors;
            }
        }
    }
    // Pushed even when nothing was odd about the session; audit_finish drops the rows with a score
    // of 0.
    s.anomaly_sessions.push_back(std::move(anomaly));
}

// Must run after the last session was added, since it cuts the session rows for good, and before
// the summary's percentages, lists or signals are read. The signals come last because they read
// the first rows of the sorted lists.
void audit_finish(AuditAccumulator& acc)
{
    AuditSummary& s = acc.summary;
    // Taken from the summed tokens, not as an average of sessions, so large sessions weigh more.
    s.cache_hit_pct = audit_hit_pct(s.input, s.cache_read);

    s.repeated_reads.clear();
    // A path read once is not a repeat. A path that looks like a secret is masked here, while the
    // accumulator still keeps repeats apart by their real paths.
    for (const auto& [path, figures] : acc.reads)
        if (figures.first > 1)
            s.repeated_reads.push_back(
                {ai::text_has_secret_material(path) ? std::string("[redacted]") : path, figures.first, figures.second});
    std::ranges::stable_sort(s.repeated_reads, [](const AuditReadRow& a, const AuditReadRow& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.count > b.count;
    });
    if (s.repeated_reads.size() > 10)
        s.repeated_reads.resize(10);

    s.tool_errors.clear();
    for (const auto& [tool, texts] : acc.errors) {
        AuditToolErrorRow row;
        row.tool = tool;
        // True when at least one signature is neither empty nor noise; noise is then barred from
        // being shown but still counted. Five times "Compiling x" and once "error: y" give a row
        // with count 6 and the text "error: y". With noise alone, the most frequent noise line is
        // shown.
        bool any_real = false;
        for (const auto& [text, count] : texts) {
            row.count = ai::saturating_add(row.count, count);
            any_real = any_real || (!text.empty() && !audit_output_noise_line(text));
        }
        uint64_t best = 0;
        for (const auto& [text, count] : texts) {
            // An error without a signature counts but is never the one shown.
            if (text.empty() || (any_real && audit_output_noise_line(text)))
                continue;
            // The map walks texts in byte order, so the first of equal counts is the smaller text.
            if (count > best) {
                best = count;
                row.text = text;
            }
        }
        s.tool_errors.push_back(std::move(row));
    }
    // Most errors first, equal counts by tool name, so the order and the rows lost in the cut to
    // 10 are the same on every run.
    std::ranges::stable_sort(s.tool_errors, [](const AuditToolErrorRow& a, const AuditToolErrorRow& b) {
        return a.count != b.count ? a.count > b.count : a.tool < b.tool;
    });
    if (s.tool_errors.size() > 10)
        s.tool_errors.resize(10);

    s.by_model.clear();
    for (auto& [model, row] : acc.models) {
        row.cache_hit_pct = audit_hit_pct(row.input, row.cache_read);
        s.by_model.push_back(row);
    }
    // Ordered by input, then requests, then name; the name settles full ties, so the cut to 8
    // gives the same rows each time.
    std::ranges::stable_sort(s.by_model, [](const AuditModelRow& a, const AuditModelRow& b) {
        if (a.input != b.input)
            return a.input > b.input;
        if (a.requests != b.requests)
            return a.requests > b.requests;
        return a.model < b.model;
    });
    if (s.by_model.size() > 8)
        s.by_model.resize(8);

    // Weighs a miss 3, an oversized result 2 and an error 1: 2 misses, 1 oversized result and 4
    // errors score 6 + 2 + 4 = 12. The limits are tested before multiplying, because the products
    // themselves could wrap.
    auto score = [](const AuditSessionRow& row) {
        return ai::saturating_add(ai::saturating_add(row.misses > std::numeric_limits<uint64_t>::max() / 3 ? std::numeric_limits<uint64_t>::max()
                                                                                    : 3 * row.misses,
                               row.oversized > std::numeric_limits<uint64_t>::max() / 2 ? std::numeric_limits<uint64_t>::max()
                                                                                       : 2 * row.oversized),
                       row.errors);
    };
    std::erase_if(s.anomaly_sessions, [&](const AuditSessionRow& row) { return score(row) == 0; });
    // Highest score first; equal scores put the greater id first. Rows scoring 0 are already gone,
    // so the 6 kept all have something to show.
    std::ranges::stable_sort(s.anomaly_sessions, [&](const AuditSessionRow& a, const AuditSessionRow& b) {
        const uint64_t sa = score(a), sb = score(b);
        return sa != sb ? sa > sb : a.id > b.id;
    });
    if (s.anomaly_sessions.size() > 6)
        s.anomaly_sessions.resize(6);

    // Signals appear in the order of the tests below, not by severity.
    s.signals.clear();
    // A single prefix drop is enough, whereas misses without a drop need at least three.
    if (s.prefix_drops > 0 || s.unexplained_misses >= 3)
        s.signals.push_back({std::to_string(s.unexplained_misses) + " unexplained cache misses (" +
                                 std::to_string(s.prefix_drops) + " prefix drops >50%)",
                             AuditCategory::Context, AuditSeverity::High});
    if (s.oversized_results > 0)
        s.signals.push_back({std::to_string(s.oversized_results) + " oversized tool results (>32 KiB, " +
                                 std::to_string(s.oversized_bytes / 1024) + " KiB total)",
                             AuditCategory::Code, AuditSeverity::Med});
    if (s.memory_dupes >= 3)
        s.signals.push_back({std::to_string(s.memory_dupes) + " duplicate memory recalls out of " +
                                 std::to_string(s.memory_recalls) + " facts",
                             AuditCategory::Context, AuditSeverity::Med});
    // The first row is the path with the most bytes, and it is that row's count which must reach
    // 3.
    if (!s.repeated_reads.empty() && s.repeated_reads[0].count >= 3)
        s.signals.push_back({"repeated file reads: `" + s.repeated_reads[0].path + "` read " +
                                 std::to_string(s.repeated_reads[0].count) + "x (" +
                                 std::to_string(s.repeated_reads[0].bytes / 1024) + " KiB)",
                             AuditCategory::Context, AuditSeverity::Med});
    // Adds up the tool rows left after the cut to 10 and sets the bash share apart.
    uint64_t sum = 0, bash = 0;
    for (const AuditToolErrorRow& row : s.tool_errors) {
        sum = ai::saturating_add(sum, row.count);
        if (row.tool == "bash")
            bash = ai::saturating_add(bash, row.count);
    }
    // A sum of 3 or more also proves the list is not empty, which the access to its first row
    // relies on. The split is written only when both kinds occur: 4 for bash and 2 for edit read
    // "6 tool errors/refusals (4 bash exits, 2 other); top: bash (4x)".
    if (sum >= 3) {
        const std::string top = s.tool_errors[0].tool + " (" + std::to_string(s.tool_errors[0].count) + "x)";
        if (bash > 0 && bash < sum)
            s.signals.push_back({std::to_string(sum) + " tool errors/refusals (" + std::to_string(bash) +
                                     " bash exits, " + std::to_string(sum - bash) + " other); top: " + top,
                                 AuditCategory::Code, AuditSeverity::High});
        else
            s.signals.push_back({std::to_string(sum) + " tool errors/refusals; top: " + top, AuditCategory::Code,
                                 AuditSeverity::High});
    }
    if (s.lean_fail > 0 || s.lean_sorry > 0 || s.lean_axiom > 0)
        s.signals.push_back({"Lean 4 proof issues across " + std::to_string(s.lean_checks) + " check(s): ok=" +
                                 std::to_string(s.lean_ok) + ", sorry=" + std::to_string(s.lean_sorry) +
                                 ", axiom=" + std::to_string(s.lean_axiom) + ", fail=" + std::to_string(s.lean_fail),
                             AuditCategory::Code, AuditSeverity::Med});
    if (s.folds >= 3)
        s.signals.push_back({std::to_string(s.folds) + " context compactions/folds across " +
                                 std::to_string(s.sessions) + " sessions",
                             AuditCategory::Context, AuditSeverity::Low});
}

// Takes journals in the order given until the session limits are reached, so the caller's order
// decides which ones count; newest first keeps the recent ones. Journals that add to neither
// window are counted as skipped.
AuditSummary audit_scan_journals(const fs::path& scanned_dir, const std::vector<fs::path>& journals, uint64_t now_ms,
                                 const AuditScanOptions& options)
{
    // The option's kind is not the kind of AuditWindow: 1 here means a window, which becomes kind
    // 0 for the current span and kind 1 for the one before. Any other value scans the whole
    // history as kind 2.
    const bool windowed = options.window_kind == 1;
    // Dividing by 2000 rather than 1000 leaves room for doubling the span below. 604800 seconds
    // become 604800000 ms.
    const uint64_t span = options.window_secs > std::numeric_limits<uint64_t>::max() / 2000
                              ? std::numeric_limits<uint64_t>::max()
                              : options.window_secs * 1000;
    const uint64_t current_start = windowed ? audit_sat_sub(now_ms, span) : 0;
    const bool has_prev = windowed && options.window_secs > 0;
    // Starts two spans back, stopping at 0. With now_ms 1000000000 and a span of 604800000 the
    // current window starts at 395200000 and the previous one at 0.
    const uint64_t prev_start = has_prev ? audit_sat_sub(now_ms, span > std::numeric_limits<uint64_t>::max() / 2 ? span : 2 * span) : 0;
    const uint64_t earliest = has_prev ? prev_start : current_start;

    AuditAccumulator current;
    AuditAccumulator previous;
    std::set<fs::path> projects;
    for (size_t i = 0; i < journals.size(); ++i) {
        // Each window has its own limit, so a full current window doesn't end the scan while the
        // previous one still has room. Without a previous window, that side counts as full from
        // the start.
        const bool current_full = current.summary.sessions >= options.max_sessions;
        const bool prev_full = !has_prev || previous.summary.sessions >= options.max_sessions;
        if (current_full && prev_full) {
            // The journal at i was not looked at either, so it is included: stopping at i = 7 of
            // 10 adds 3.
            current.summary.skipped = ai::saturating_add(current.summary.skipped, journals.size() - i);
            break;
        }
        const fs::path& journal = journals[i];
        const uint64_t written = audit_mtime_ms(journal);
        // A journal last written before the earliest start is taken to hold no record inside
        // either window, which saves opening it.
        if (windowed && written < earliest) {
            ++current.summary.skipped;
            continue;
        }
        // An old write time rules out the current window only. The previous one has no such test
        // for recent journals, because a journal written today can also hold records from last
        // week.
        const bool current_open = !current_full && (!windowed || written >= current_start);
        const bool prev_open = has_prev && !prev_full;
        Result<TreeIndex> index = session_tree_index_open(journal);
        std::vector<BranchUsageRow> rows;
        if (index && !index->entries.empty()) {
            // The greatest id marks the newest entry, and the branch ending there is the one
            // audited. The check for entries above keeps the iterator valid; any failure to open
            // or read leaves rows empty, and the journal is skipped.
            const auto newest = std::ranges::max_element(index->entries, {}, &TreeIndexEntry::id);
            if (Result<std::vector<BranchUsageRow>> read = session_branch_usage_records(*index, newest->id))
                rows = std::move(*read);
        }
        if (rows.empty()) {
            ++current.summary.skipped;
            continue;
        }
        // The write time only hints at the content, so at least one record must really lie in the
        // window. A journal with records on both sides of the border counts as a session in both.
        const bool in_current = current_open && (!windowed || std::ranges::any_of(rows, [&](const BranchUsageRow& r) {
                                                     return r.record.time >= current_start;
                                                 }));
        const bool in_prev = prev_open && std::ranges::any_of(rows, [&](const BranchUsageRow& r) {
                                 return r.record.time >= prev_start && r.record.time < current_start;
                             });
        if (!in_current && !in_prev) {
            ++current.summary.skipped;
            continue;
        }
        SpendPricing pricing;
        pricing.keep_thinking = true;
        // Replayed once over the whole branch and shared by both windows; the time filter is
        // applied when accumulating, so requests keep their predecessors.
        const SessionSpend spend = spend_replay_session(rows, pricing);
        const std::string file = journal.filename().string();
        // Cuts at the last dot only: "a.b.jsonl" becomes "a.b", and a name without a dot stays
        // whole.
        const size_t dot = file.rfind('.');
        std::string name = dot == std::string::npos ? file : file.substr(0, dot);
        if (!text::utf8_is_valid(name))
            name = "unknown";
        const std::string project = journal.parent_path().filename().string();
        if (in_current) {
            const AuditWindow window = windowed ? AuditWindow{0, 0, current_start} : AuditWindow{2, 0, 0};
            audit_accumulate_session(rows, spend, name, project, window, current);
            // Keyed by the full directory, so two projects with equal folder names stay two. Only
            // the current window adds to this count.
            projects.insert(journal.parent_path());
        }
        if (in_prev)
            audit_accumulate_session(rows, spend, name, project, AuditWindow{1, current_start, prev_start}, previous);
    }
    audit_finish(current);
    AuditSummary summary = std::move(current.summary);
    // The previous window must be finished too, as its hit rate and its tool error rows exist only
    // after that. With no session in it, has_prev is not set and no comparison is given.
    if (previous.summary.sessions > 0) {
        audit_finish(previous);
        const AuditSummary& p = previous.summary;
        summary.has_prev = true;
        summary.prev = {p.sessions, p.turns, p.requests, p.cache_hit_pct, p.unexplained_misses, p.prefix_drops,
                        p.oversized_results, 0};
        // Sums the rows that audit_finish kept, the same basis as the error signal.
        for (const AuditToolErrorRow& row : p.tool_errors)
            summary.prev.tool_errors = ai::saturating_add(summary.prev.tool_errors, row.count);
    }
    summary.projects = projects.size();
    summary.scanned_dir = scanned_dir.string();
    summary.window_label = options.window_label;
    summary.all_projects = false;
    return summary;
}

// Sets the window to 604800 seconds, which is 7 days. The label is copied into the summary as it
// stands and not derived from the seconds, so the two must be changed together.
void rsi_audit_defaults(AuditScanOptions& options)
{
    options.window_kind = 1;
    options.window_secs = 604800;
    options.window_label = "7d";
    options.max_sessions = 40;
    options.prompt_budget = 20480;
    options.all_projects = false;
}

// Collects the journals of every directory under sessions, sorts them newest first and hands them
// to audit_scan_journals, so the session limit spans all projects together and a busy project can
// use it up.
AuditSummary audit_scan_all_projects(const fs::path& state_dir, uint64_t now_ms, const AuditScanOptions& options)
{
    const fs::path sessions = state_dir / "sessions";
    std::vector<std::pair<uint64_t, fs::path>> found;
    std::error_code failed;
    // If the directory can't be opened the loop doesn't run and the scan works on an empty list;
    // an error on the way ends the loop and keeps what was found so far.
    for (fs::directory_iterator it(sessions, failed), end; !failed && it != end; it.increment(failed)) {
        std::error_code stat_failed;
        // Looks at the entry itself without following links, so a symbolic link to a directory is
        // passed over.
        const fs::file_status status = fs::symlink_status(it->path(), stat_failed);
        if (stat_failed || !fs::is_directory(status))
            continue;
        // The move is only a cast here; the path is taken over when the pair is built, after
        // audit_mtime_ms has returned, so the order of the two arguments doesn't matter.
        for (fs::path& journal : state::read_dir_sorted(it->path()))
            found.emplace_back(audit_mtime_ms(journal), std::move(journal));
    }
    // Newest write first, equal times by file name from high to low, so the limit favours recent
    // sessions in a repeatable order.
    std::ranges::stable_sort(found, [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second.filename() > b.second.filename();
    });
    std::vector<fs::path> journals;
    for (auto& [time, path] : found)
        journals.push_back(std::move(path));
    AuditSummary summary = audit_scan_journals(sessions, journals, now_ms, options);
    // Set afterwards, because audit_scan_journals always leaves the flag false.
    summary.all_projects = true;
    return summary;
}

} // namespace quarnel::agent
