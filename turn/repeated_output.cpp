/*
 * Takes a finished tool result and, when the history still shows the same content, swaps it for a
 * one-line pointer or trims the lines already shown. Reads are checked against the ledger by line
 * window, then against the text of earlier results, and last for a partial overlap. A read sent
 * whole or trimmed goes into the ledger under its call id and one replaced by a pointer does not,
 * so that ledger entries name results that really carry the lines. Failed shell output takes a
 * separate path that compares whole texts.
 */
#include "turn/repeated_output.h"

#include "turn/agent_tools.h"

#include "agent/harness_notes.h"
#include "json/tool_args.h"
#include "text/white_space.h"
#include "turn/batch_checks.h"
#include "turn/read_ledger.h"

namespace quarnel::turn {

namespace {

const ai::ToolUseBlock* find_use(const std::vector<ai::ChatMessage>& history, std::string_view id)
{
    // Searched from the newest message back. The pointer returned leads into `history`, so it must
    // not be kept once the history changes.
    for (size_t m = history.size(); m-- > 0;)
        for (const ai::ContentBlock& block : history[m].blocks)
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block); use && use->id == id)
                return use;
    return nullptr;
}


// `needle` inside `hay` as whole lines.
bool holds_whole_lines(std::string_view hay, std::string_view needle)
{
    if (needle.size() > hay.size())
        return false;
    size_t at = 0;
    while ((at = hay.find(needle, at)) != std::string_view::npos) {
        // A hit that begins or ends inside a line does not count: "b\nc" is not held by "ab\nc",
        // as the hit at 1 follows an 'a'.
        const bool starts = at == 0 || hay[at - 1] == '\n';
        const size_t end = at + needle.size();
        const bool ends = end == hay.size() || hay[end] == '\n';
        if (starts && ends)
            return true;
        // A whole-line match can only begin at a line start, so after a rejected hit the search
        // resumes behind the next newline and skips no valid match.
        const size_t next = hay.find('\n', at);
        if (next == std::string_view::npos)
            return false;
        at = next + 1;
    }
    return false;
}

} // namespace

std::optional<uint64_t> earlier_result_containing(const std::vector<ai::ChatMessage>& history,
                                                  const std::filesystem::path& working_dir,
                                                  const std::optional<std::string>& path, std::string_view id,
                                                  std::string_view text, ViewPressure pressure)
{
    // Below 64 bytes a pointer would be about as long as the text it replaces.
    if (text.size() < 64)
        return std::nullopt;
    std::string_view trimmed = text;
    // The line test wants a newline right after the match. With its own last newline kept, "x\n"
    // would not be found in "x\ny".
    while (trimmed.ends_with('\n'))
        trimmed.remove_suffix(1);
    for (size_t m = history.size(); m-- > 0;)
        for (size_t b = history[m].blocks.size(); b-- > 0;) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&history[m].blocks[b]);
            if (!result || result->is_error || result->tool_use_id == id || result->content == TEXT_CLEARED_RESULT)
                continue;
            const std::string_view body = agent::stall_notes_strip(result->content);
            if (body == text) {
                if (auto turn = result_in_view_turn(history, result->tool_use_id, pressure))
                    return turn;
                // An equal result that is out of view does not end the search: another one may
                // still be in view.
                continue;
            }
            // Without a path only the equal-text test above applies; a read of several windows is
            // looked up this way.
            if (!path)
                continue;
            const ai::ToolUseBlock* use = find_use(history, result->tool_use_id);
            if (!use || use->name != "read")
                continue;
            auto args = json::tool_args_parse_text(use->arguments);
            if (!args)
                continue;
            const auto given = json::tool_arg_string(*args, "path");
            if (!given)
                continue;
            size_t start = 0;
            // The argument may name several files, one per line. The minimum turns a missing
            // newline into the end of the string, and `start` then lands past the end, which stops
            // the loop.
            while (start <= given->size()) {
                const size_t end = std::min(given->find('\n', start), given->size());
                const std::string_view line =
                    path_strip_line_suffix(quarnel::text::trim_unicode_white_space(given->substr(start, end - start)));
                start = end + 1;
                if (line.empty() || !same_path_components(path_normalize_lexically(working_dir, std::string(line)),
                                               path_normalize_lexically(working_dir, *path)))
                    continue;
                if (holds_whole_lines(body, trimmed))
                    if (auto turn = result_in_view_turn(history, result->tool_use_id, pressure))
                        return turn;
                // The body has been tested for this file; a further line naming the same file
                // would repeat the same test.
                break;
            }
        }
    return std::nullopt;
}

namespace {

// The subagents' brief learns which files the model read.
void reads_tell_task_host(const tools::ToolOutcome& outcome)
{
    const std::shared_ptr<agent::TaskToolHost> host = TASK_TOOL_HOST.get();
    if (!host)
        return;
    const auto tell = [&](const tools::ReadRecord& record) {
        std::optional<std::pair<uint64_t, uint64_t>> lines;
        // All windows shrink to one enclosing span: 1–10 and 50–60 are told as 1–60. A record
        // without ranges is told with no lines.
        for (const auto& [first, last] : record.ranges)
            lines = lines ? std::pair{std::min(lines->first, first), std::max(lines->second, last)} : std::pair{first, last};
        host->file_read(record.path, lines);
    };
    if (outcome.read_window)
        tell(*outcome.read_window);
    for (const tools::ReadRecord& record : outcome.read_records)
        tell(record);
}

} // namespace

void read_compaction(BatchEnv& env, const ToolCall& call, const tools::ToolOutcome& outcome, std::string& text)
{
    // Comes before the early returns, so that a read replaced by a pointer is reported too.
    reads_tell_task_host(outcome);
    ReadLedger& ledger = env.counters.read_ledger;
    const std::vector<ai::ChatMessage>& history = env.agent.history;
    const std::filesystem::path& working_dir = env.tools->working_dir;
    // Results about to be folded away are no copy the model keeps.
    const ViewPressure pressure = view_pressure(env.agent);
    if (outcome.read_window) {
        const tools::ReadRecord& record = *outcome.read_window;
        std::optional<uint64_t> turn = earlier_read_cover(ledger, history, record, call.id, pressure);
        // The ledger knows only recorded reads. This second search also finds the same text in the
        // result of any other tool.
        if (!turn)
            turn = earlier_result_containing(history, working_dir, record.path, call.id, text, pressure);
        if (turn) {
            text = "unchanged since turn " + std::to_string(*turn) + ", lines " + windows_text(record.ranges)
                + ": it is above";
            // Nothing is recorded here: the result now holds just a pointer, and a ledger entry
            // would make later reads point at it instead of at the lines.
            return;
        }
        if (std::optional<ElidedRead> elided = read_overlap_elide(ledger, history, record, call.id, text, pressure)) {
            text = std::move(elided->text);
            // Records the windows really sent, not those asked for; the elided lines are shown by
            // an older result.
            tools::ReadRecord narrowed = record;
            narrowed.ranges = std::move(elided->windows);
            read_ledger_push(ledger, std::move(narrowed), call.id);
            return;
        }
        read_ledger_push(ledger, record, call.id);
        return;
    }
    if (outcome.read_records.empty())
        return;
    // Runs parallel to `read_records`: `covered[i]` is used for section i below.
    std::vector<std::optional<uint64_t>> covered;
    for (const tools::ReadRecord& record : outcome.read_records)
        covered.push_back(earlier_read_cover(ledger, history, record, call.id, pressure));
    // The windows may have been shown in different turns, and the latest is named: turns 2 and 5
    // give "unchanged since turn 5".
    if (std::all_of(covered.begin(), covered.end(), [](const auto& t) { return t.has_value(); })) {
        uint64_t latest = 0;
        for (const auto& t : covered)
            latest = std::max(latest, *t);
        text = "unchanged since turn " + std::to_string(latest) + ": all " + std::to_string(covered.size())
            + " requested windows are already above";
        return;
    }
    if (const std::optional<uint64_t> turn = earlier_result_containing(history, working_dir, std::nullopt, call.id, text, pressure)) {
        text = "unchanged since turn " + std::to_string(*turn) + ": all " + std::to_string(covered.size())
            + " requested windows are already above";
        return;
    }
    // Section by section: "== " lines open the sections, one per record.
    std::vector<size_t> starts;
    // In "== a\nx\n== b\ny" the sections start at 0 and 7: the search hits the newline at 6, and
    // the section begins one behind it.
    if (text.starts_with("== "))
        for (size_t at = 0; at != std::string::npos; at = text.find("\n== ", at + 1))
            starts.push_back(at == 0 ? 0 : at + 1);
    // A file line that itself begins with "== " yields more starts than records. Sections and
    // records can then not be paired, so the text stays whole and each record is logged, the
    // covered ones included.
    if (starts.empty() || starts.size() != outcome.read_records.size()) {
        for (const tools::ReadRecord& record : outcome.read_records)
            read_ledger_push(ledger, record, call.id);
        return;
    }
    std::string rebuilt;
    bool changed = false;
    // Held back until all sections are decided, so that later sections are compared with a ledger
    // that does not yet hold this call.
    std::vector<tools::ReadRecord> queued;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const std::string_view section = std::string_view(text).substr(starts[i], end - starts[i]);
        const size_t newline = section.find('\n');
        const std::string_view head = section.substr(0, newline);
        const tools::ReadRecord& record = outcome.read_records[i];
        if (covered[i]) {
            rebuilt += std::string(head) + "\nunchanged since turn " + std::to_string(*covered[i]) + ", lines "
                + windows_text(record.ranges) + ": it is above\n";
            changed = true;
            continue;
        }
        const std::string_view body = newline == std::string_view::npos ? std::string_view() : section.substr(newline + 1);
        if (std::optional<ElidedRead> elided = read_overlap_elide(ledger, history, record, call.id, body, pressure)) {
            rebuilt += std::string(head) + "\n" + elided->text;
            // The elided text may have lost its last newline; without one the next "== " head
            // would stick to the end of this section.
            if (!elided->text.ends_with('\n') && section.ends_with('\n'))
                rebuilt += '\n';
            tools::ReadRecord narrowed = record;
            narrowed.ranges = std::move(elided->windows);
            queued.push_back(std::move(narrowed));
            changed = true;
            continue;
        }
        rebuilt += section;
        queued.push_back(record);
    }
    if (changed) {
        text = std::move(rebuilt);
        for (tools::ReadRecord& record : queued)
            read_ledger_push(ledger, std::move(record), call.id);
    } else {
        for (const tools::ReadRecord& record : outcome.read_records)
            read_ledger_push(ledger, record, call.id);
    }
}

std::optional<std::string> repeated_shell_error(const std::vector<ai::ChatMessage>& history, std::string_view id,
                                                std::string_view text, ViewPressure pressure)
{
    if (text.size() < 1024)
        return std::nullopt;
    // Notes are stripped on both sides, so that a note added to just one of two equal errors does
    // not hide the match. The byte count in the pointer is that of the stripped text.
    const std::string_view kept = agent::stall_notes_strip(text);
    for (size_t m = history.size(); m-- > 0;)
        for (size_t b = history[m].blocks.size(); b-- > 0;) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&history[m].blocks[b]);
            if (!result || !result->is_error || result->tool_use_id == id)
                continue;
            const std::string_view earlier = agent::stall_notes_strip(result->content);
            if (earlier.size() != kept.size() || earlier != kept)
                continue;
            const ai::ToolUseBlock* use = find_use(history, result->tool_use_id);
            if (!use || use->name != "bash")
                continue;
            const std::optional<uint64_t> turn = result_in_view_turn(history, result->tool_use_id, pressure);
            if (!turn)
                continue;
            // The last line tells the model which error is meant, as in "same bash error as turn 4
            // (2048 B, ld: failed)"; an empty one is left out.
            const std::string_view last = last_content_line(kept);
            std::string out = "same bash error as turn " + std::to_string(*turn) + " (" + std::to_string(kept.size()) + " B";
            if (!last.empty())
                out += ", " + std::string(last);
            return out + "): it is above — fix the cause before re-running";
        }
    return std::nullopt;
}

} // namespace quarnel::turn
