/*
 * Renders a turn's tool calls as text for a judge. Calls are paired with results by id, each call
 * becomes one item with a heading and selected result lines, and items are then picked newest
 * first under a byte budget. Command, question and advisor items get space reserved before the
 * others compete for the rest. The item predicates recognise items by the headings and arrows
 * written during rendering, so the two must change together.
 */
#include "agent/goals/call_trail.h"

#include "agent/journal/records/goal_text.h"
#include "agent/tool_call_summary.h"
#include "json/tool_args.h"
#include "text/utf8.h"
#include "text/lines.h"
#include "text/white_space.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr size_t TRAIL_LINE_MAX = 200;
// The most bytes that priority items may reserve, however large the budget is.
constexpr size_t PRIORITY_ROOM_MAX = 8192;
// How many important items may be written after they no longer fit the budget.
constexpr size_t IMPORTANT_OVERFLOW_MAX = 4;

// Limits for tools that do not run commands: bytes kept of each line, and the number of lines kept
// from the start and the end of the result.
struct ToolLimits {
    size_t bytes;
    size_t head;
    size_t tail;
};

ToolLimits tool_limits(std::string_view tool)
{
    if (tool == "git" || tool == "edit" || tool == "write")
        return {200, 40, 40};
    if (tool == "task")
        return {200, 4, 4};
    if (tool == "question")
        return {360, 12, 0};
    return {200, 3, 0};
}

bool is_command_tool(std::string_view tool)
{
    return tool == "bash" || tool == "job_output" || tool == "lean_check" || tool == "ssh_run";
}

std::vector<std::string_view> non_blank_lines(std::string_view text)
{
    std::vector<std::string_view> lines = text::split_lines(text);
    std::erase_if(lines, [](std::string_view line) { return text::trim_unicode_white_space(line).empty(); });
    return lines;
}

// The cut moves back to a character boundary, so the result may be a few bytes shorter than the
// limit but never ends inside a UTF-8 character.
std::string_view cut_at_boundary(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    return text.substr(0, text::utf8_floor_boundary(text, limit));
}

// Reads the number after the first "job ", at the start or further in: "job 12 started" gives 12.
// Only that first occurrence is tried, and without digits there is no number.
std::optional<uint64_t> job_number(std::string_view result)
{
    size_t at = 0;
    if (!result.starts_with("job ")) {
        at = result.find("job ");
        if (at == std::string_view::npos)
            return std::nullopt;
    }
    at += 4;
    uint64_t number = 0;
    size_t digits = 0;
    while (at + digits < result.size() && result[at + digits] >= '0' && result[at + digits] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(result[at + digits] - '0');
        // Checked before multiplying, so a number too large for 64 bits is refused instead of
        // wrapping to another job's number.
        if (number > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return number;
}

std::optional<uint64_t> job_output_id(std::string_view arguments)
{
    const size_t key = arguments.find("\"id\"");
    if (key == std::string_view::npos)
        return std::nullopt;
    const size_t colon = arguments.find(':', key + 4);
    if (colon == std::string_view::npos)
        return std::nullopt;
    size_t at = colon + 1;
    uint64_t number = 0;
    size_t digits = 0;
    // Any number of 19 digits fits in 64 bits, so this bound makes an overflow check unnecessary.
    while (at < arguments.size() && arguments[at] >= '0' && arguments[at] <= '9' && digits < 19) {
        number = number * 10 + static_cast<uint64_t>(arguments[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return number;
}

struct Item {
    std::string text;
    bool priority_tool = false;
};

} // namespace

void trail_line_push(std::string& out, std::string_view prefix, std::string_view line)
{
    out += prefix;
    if (line.size() <= TRAIL_LINE_MAX) {
        out += line;
    } else {
        out += cut_at_boundary(line, TRAIL_LINE_MAX);
        out += "\u2026";
    }
    out += '\n';
}

bool trail_line_is_signal(std::string_view line)
{
    return line.find("test result:") != std::string_view::npos || line.find("FAILED") != std::string_view::npos ||
           line.find("passed;") != std::string_view::npos || line.find("error[") != std::string_view::npos ||
           line.starts_with("exit code ") || line.starts_with("=== ") ||
           line.find("ALL_CHECKS_PASSED") != std::string_view::npos;
}

// The advisor test looks for the plain arrow, which rendering uses for successful results; a
// failed call gets a cross and so is not important.
bool trail_item_is_important(std::string_view item)
{
    return (item.starts_with("- question ") && item.find("The person answered:") != std::string_view::npos) ||
           (item.starts_with("- task [advisor]") && item.find("  \u2192 ") != std::string_view::npos);
}

bool trail_item_is_command(std::string_view item)
{
    return item.starts_with("- bash ") || item.starts_with("- job_output ") || item.starts_with("- ssh_run ") ||
           item.starts_with("- lean_check ");
}

CallTrail turn_calls_render(std::span<const ai::ChatMessage> messages, size_t budget)
{
    std::vector<const ai::ToolUseBlock*> calls;
    std::vector<const ai::ToolResultBlock*> results;
    for (const ai::ChatMessage& message : messages) {
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
                calls.push_back(use);
            else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                results.push_back(result);
        }
    }
    CallTrail trail;
    // The count stops at the largest 32-bit value instead of wrapping.
    trail.calls = calls.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(calls.size());
    // The first result of each id, found once: a turn of hundreds of calls stays linear.
    std::unordered_map<std::string_view, const ai::ToolResultBlock*> first_results;
    first_results.reserve(results.size());
    // emplace keeps the entry already present, so a repeated result for the same id is ignored.
    for (const ai::ToolResultBlock* result : results)
        first_results.emplace(result->tool_use_id, result);
    const auto result_of = [&first_results](const ai::ToolUseBlock& call) -> const ai::ToolResultBlock* {
        const auto found = first_results.find(call.id);
        return found == first_results.end() ? nullptr : found->second;
    };

    // Job numbers and their commands are gathered before rendering, which runs newest first and
    // would reach a job_output call before the job_start that explains it.
    std::vector<std::pair<uint64_t, std::string>> jobs;
    for (const ai::ToolUseBlock* call : calls) {
        const ai::ToolResultBlock* result = result_of(*call);
        if (call->name == "job_start" && result && !result->is_error) {
            const std::optional<std::string> command = json::tool_args_get_string(call->arguments, "command");
            const std::optional<uint64_t> number = job_number(result->content);
            if (command && number) {
                const std::string_view trimmed = text::trim_unicode_white_space(*command);
                // Commands over 120 bytes are cut to at most 115 plus the ellipsis.
                jobs.emplace_back(*number, trimmed.size() > 120 ? std::string(cut_at_boundary(trimmed, 115)) + "\u2026"
                                                                : std::string(trimmed));
            }
        }
        // A write or edit without a result, or with a failed one, does not count as having
        // written.
        if ((call->name == "write" || call->name == "edit") && result && !result->is_error)
            trail.wrote = true;
    }

    std::vector<Item> items;
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        const ai::ToolUseBlock& call = **it;
        Item item;
        const bool advisor = call.name == "task" && json::tool_args_get_string(call.arguments, "subagent_type") == "advisor";
        item.text = advisor ? "- task [advisor] " : "- " + call.name + " ";
        (void)tool_call_summary_line(call.name, call.arguments, item.text);
        if (call.name == "job_output") {
            if (const std::optional<uint64_t> id = job_output_id(call.arguments)) {
                for (const auto& [number, command] : jobs)
                    if (number == *id) {
                        item.text += " (" + command + ")";
                        break;
                    }
            }
        }
        item.text += '\n';
        // Anything outside this list competes for leftover space only. A task call qualifies only
        // when its subagent type is "advisor".
        item.priority_tool = call.name == "bash" || call.name == "ssh_run" || call.name == "job_output" ||
                             call.name == "lean_check" || call.name == "question" || advisor;
        // A call without a result keeps just its heading.
        if (const ai::ToolResultBlock* result = result_of(call)) {
            const std::vector<std::string_view> lines = non_blank_lines(result->content);
            if (is_command_tool(call.name)) {
                const std::string_view prefix = result->is_error ? "  ! " : "  \u2192 ";
                // Twenty is the four leading plus sixteen trailing lines kept below, so shorter
                // output is shown whole and longer output always has a middle.
                if (lines.size() <= 20) {
                    for (std::string_view line : lines)
                        trail_line_push(item.text, prefix, line);
                } else {
                    for (size_t i = 0; i < 4; ++i)
                        trail_line_push(item.text, prefix, lines[i]);
                    size_t written = 0;
                    const size_t middle_end = lines.size() - 16;
                    // Up to six signal lines are rescued from the middle. With 50 lines the middle
                    // is indexes 4 to 33; if two are signals, the note reports 28 omitted.
                    for (size_t i = 4; i < middle_end && written < 6; ++i) {
                        if (trail_line_is_signal(lines[i])) {
                            trail_line_push(item.text, prefix, lines[i]);
                            ++written;
                        }
                    }
                    const size_t omitted = middle_end - 4 - written;
                    if (omitted != 0)
                        item.text += "  [\u2026 " + std::to_string(omitted) + " lines omitted \u2026]\n";
                    for (size_t i = middle_end; i < lines.size(); ++i)
                        trail_line_push(item.text, prefix, lines[i]);
                }
            } else {
                const std::string_view prefix = result->is_error ? "  \u00d7 " : "  \u2192 ";
                const ToolLimits limits = tool_limits(call.name);
                const size_t head = std::min(limits.head, lines.size());
                // The tail takes only lines the head left, so none appears twice. For git, 60
                // lines give 40 and 20 with no gap, while 100 lines give 40, an ellipsis and 40.
                const size_t tail = std::min(limits.tail, lines.size() - head);
                const auto write_line = [&](std::string_view line) {
                    item.text += prefix;
                    item.text += cut_at_boundary(text::trim_unicode_white_space_end(line), limits.bytes);
                    item.text += '\n';
                };
                for (size_t i = 0; i < head; ++i)
                    write_line(lines[i]);
                // Tools without a tail get no gap mark, even when lines were dropped.
                if (tail > 0 && head + tail < lines.size())
                    item.text += "\u2026\n";
                for (size_t i = lines.size() - tail; i < lines.size(); ++i)
                    write_line(lines[i]);
            }
        }
        items.push_back(std::move(item));
    }

    const size_t priority_cap = std::min(budget, PRIORITY_ROOM_MAX);
    size_t priority_size = 0;
    std::vector<bool> priority(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        // An item too large for the remaining reserve is passed over, but a smaller, older one may
        // still be taken. The sum stays within the cap and therefore within the budget.
        if (items[i].priority_tool && priority_size + items[i].text.size() <= priority_cap) {
            priority[i] = true;
            priority_size += items[i].text.size();
        }
    }
    size_t room = budget > priority_size ? budget - priority_size : 0;
    bool overflowed = false;
    size_t important_written = 0;
    // Items keep their newest-first order; the reservation changes which ones appear, not where.
    // Reserved items are not charged again, since `room` already excludes them.
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& text = items[i].text;
        if (priority[i]) {
            trail.text += text;
        } else if (!overflowed && text.size() <= room) {
            trail.text += text;
            room -= text.size();
        } else if (trail_item_is_important(text) && important_written < IMPORTANT_OVERFLOW_MAX) {
            trail.text += text;
            ++important_written;
        } else if (!overflowed) {
            // Written once, at the first item left out. After that, ordinary items are dropped
            // even if they would fit, so no later one slips in behind the note.
            trail.text += "[\u2026 older calls omitted]\n";
            overflowed = true;
        }
    }
    return trail;
}

} // namespace quarnel::agent
