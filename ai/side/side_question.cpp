#include "ai/side/side_question.h"

#include "ai/followups.h"
#include "ai/side/side_tools.h"
#include "ai/stream/decode.h"
#include "ai/stream_blocks.h"
#include "ai/turn_stream.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace quarnel::ai {

namespace {

inline constexpr std::string_view TEXT_SIDE_TOOLS_UNAVAILABLE = "tools are not available to side questions yet";

size_t common_prefix(std::string_view a, std::string_view b)
{
    const size_t most = std::min(a.size(), b.size());
    size_t n = 0;
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

// The part of `full` after its first `shown` bytes that the filter kept: the filter removed one
// stretch, found where the filtered text first differs (as the content conversion finds it).
std::string unshown_kept(std::string_view full, size_t shown, const std::string& filtered)
{
    const size_t removed = full.size() - std::min(full.size(), filtered.size());
    size_t start = std::min(common_prefix(full, filtered), full.size() - removed);
    while (start > 0 && (static_cast<unsigned char>(full[start]) & 0xC0) == 0x80)
        --start;
    const size_t stop = start + removed;
    std::string kept;
    if (start > shown)
        kept.append(full.substr(shown, start - shown));
    const size_t from = std::max(shown, stop);
    if (from < full.size())
        kept.append(full.substr(from));
    return kept;
}

// What the person has not seen yet of the exchange's text: what the marker scanners still hold,
// without what the filter takes out, and the text of a block held back as white space.
void leftovers_append(SideStep& step, const TurnStreamState& state, const AnswerFilter& filter)
{
    for (const StreamBlock& block : state.blocks) {
        if (block.kind != StreamBlockKind::Text && block.kind != StreamBlockKind::Raw)
            continue;
        if (state.held_block == block.index && block.kind == StreamBlockKind::Text) {
            side_answer_append(step, block.text);
            continue;
        }
        if (!block.marker_scan || block.marker_scan->pending.empty())
            continue;
        const std::string_view full = block.text;
        const std::string& pending = block.marker_scan->pending;
        std::string filtered;
        if (full.size() >= pending.size() && full.ends_with(pending)) {
            filtered = block.text;
            filter(filtered);
            side_answer_append(step, unshown_kept(full, full.size() - pending.size(), filtered));
        } else {
            filtered = pending;
            filter(filtered);
            side_answer_append(step, filtered);
        }
    }
}

ChatMessage tool_results(SideStep& step, const std::vector<ContentBlock>& content, const SideToolContext& tools)
{
    ChatMessage results;
    results.role = Role::User;
    for (const ContentBlock& block : content) {
        const auto* use = std::get_if<ToolUseBlock>(&block);
        if (!use)
            continue;
        ToolResultBlock result{use->id, {}, true};
        if (!side_tool_allowed(use->name)) {
            result.content = side_tool_refusal(use->name);
        } else {
            if (step.listener.receive)
                step.listener.receive(step.listener.context, SideOutputKind::ToolCall, use->name);
            if (std::optional<std::string> outside = side_paths_check(use->name, use->arguments, tools.working_dir)) {
                result.content = std::move(*outside);
            } else if (!tools.runner) {
                result.content = std::string(TEXT_SIDE_TOOLS_UNAVAILABLE);
            } else {
                SideToolOutcome outcome = tools.runner->run(use->name, use->arguments);
                result.content = std::move(outcome.text);
                result.is_error = outcome.is_error;
            }
        }
        results.blocks.emplace_back(std::move(result));
    }
    return results;
}

bool has_tool_use(const std::vector<ContentBlock>& content)
{
    return std::any_of(content.begin(), content.end(),
                       [](const ContentBlock& block) { return std::holds_alternative<ToolUseBlock>(block); });
}

std::string stream_error_text(const std::pair<std::string, std::string>& error)
{
    return error.second.empty() ? error.first : error.second;
}

} // namespace

void side_follow_ups_strip(std::string& text)
{
    if (const std::optional<FollowUpsRange> range = follow_ups_block_find(text)) {
        const std::string_view block = std::string_view(text).substr(range->start, range->end - range->start);
        if (follow_ups_tag_line_parse(block, range->start == 0 ? LineBreaks::Allowed : LineBreaks::Refused)) {
            text.erase(range->start, range->end - range->start);
            return;
        }
    }
    if (const std::optional<FollowUpsRange> range = follow_ups_block_find_tail(text)) {
        const std::string_view line = std::string_view(text).substr(range->start, range->end - range->start);
        if (follow_ups_parse_list(line))
            text.erase(range->start, range->end - range->start);
    }
}

void side_question_step(SideQuestionResult& result, SideConnection& connection, const SideQuestion& question,
                        const SideToolContext* tools, const http::SharedFlag& cancel, SideListener listener)
{
    result = SideQuestionResult{};
    if (question.body.empty() || question.messages_end > question.body.size()) {
        result.error = std::string(TEXT_SIDE_NO_REQUEST);
        return;
    }
    const http::SharedFlag flag = cancel ? cancel : std::make_shared<std::atomic<bool>>(false);
    const RequestControls* controls = question.controls ? &*question.controls : nullptr;
    const AnswerFilter filter = side_follow_ups_strip;
    std::vector<ChatMessage> conversation = side_conversation_build(question.earlier, question.question);

    for (size_t pass = 0; pass < SIDE_MAX_EXCHANGES; ++pass) {
        if (std::optional<std::string> failed = connection.preflight()) {
            result.error = std::move(*failed);
            return;
        }
        const std::optional<WireDialect> current = connection.wire_dialect();
        if (!current) {
            result.error = std::string(TEXT_SIDE_NO_WIRE);
            return;
        }
        const WireDialect dialect = *current;
        if (dialect != question.dialect) {
            result.error = std::string(TEXT_SIDE_PROTOCOL_CHANGED);
            return;
        }
        const std::optional<std::string> elements = side_messages_write(dialect, conversation, controls);
        if (!elements) {
            result.error = std::string(TEXT_SIDE_NO_WIRE);
            return;
        }
        if (controls)
            connection.apply_request_options(*controls);
        connection.set_cancel_flag(flag);
        const std::optional<std::string> body = side_body_splice(question.body, question.messages_end, *elements);

        SideStep step;
        step.answer_cap = SIDE_ANSWER_CAP > result.answer.size() ? SIDE_ANSWER_CAP - result.answer.size() : 0;
        step.tools_allowed = tools != nullptr && pass + 1 < SIDE_MAX_EXCHANGES;
        step.abort = flag.get();
        step.listener = listener;
        TurnStreamState state;
        state.markers_enabled = true;
        StreamDecodeState decode;
        SideSink sink{state, step};
        SideStreamContext context{decode, dialect, sink};
        const std::optional<std::string> failure =
            connection.send_request(*body, SIDE_EXCHANGE_TIME_LIMIT,
                                    [&context](std::string_view chunk) { side_stream_decode(context, chunk); });

        std::vector<ContentBlock> content;
        for (const StreamBlock& block : state.blocks)
            if (std::optional<ContentBlock> converted = stream_block_to_content(block, block.marker_scan ? &filter : nullptr))
                content.push_back(std::move(*converted));
        leftovers_append(step, state, filter);
        result.answer.append(step.answer);
        usage_add(result.usage, state.usage);
        if (step.tool_attempt)
            result.tool_attempt = step.tool_attempt;

        // An exchange this step ended itself (a full answer, a refused tool) or that the asker
        // cancelled is no failure, whatever the connection says of its end.
        const bool ended_here = step.done || step.tool_attempt || http::flag_is_set(flag);
        if (!ended_here && failure) {
            result.error = *failure;
            return;
        }
        if (!ended_here && state.error) {
            result.error = stream_error_text(*state.error);
            return;
        }
        if (ended_here || !step.tools_allowed || !has_tool_use(content))
            return;
        ChatMessage results = tool_results(step, content, *tools);
        conversation.push_back(ChatMessage{Role::Assistant, std::move(content)});
        conversation.push_back(std::move(results));
    }
}

} // namespace quarnel::ai
