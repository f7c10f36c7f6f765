/*
 * Asks a model for suggested next prompts and reads a list of strings out of its reply. The
 * history is condensed into a plain-text transcript, the request is added as the final user
 * content, and the side request runs at most twice. The reply is then tried against several
 * shapes, from the tagged form asked for down to single lines. Failures come back as text for the
 * user, and the messages sent are copies, so the stored history is not rewritten.
 */
#include "agent/side/follow_ups.h"

#include "ai/followups.h"
#include "state/lang/lang.h"
#include "agent/exchange_helpers.h"
#include "agent/planning/side_request.h"
#include "state/lang/ui_text.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "agent/compaction_summary.h"
#include "agent/history_install.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

namespace {

constexpr std::string_view EARLIER_CONTEXT = "Earlier conversation context:";
constexpr std::string_view TAG_OPEN = "<quarnel-follow-ups>";
constexpr std::string_view TAG_CLOSE = "</quarnel-follow-ups>";

using Failure = std::unexpected<std::string>;

// A null flag counts as not set, so callers need not supply one.
bool flag_set(const ai::http::SharedFlag& flag) { return flag && flag->load(); }

// At most `limit` bytes: a longer text is cut at a character boundary and ends with "…".
std::string cut_text(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    size_t cut = limit;
    // Backs up from the limit to a character boundary so that no UTF-8 sequence is split. With a
    // limit of 5 inside a two-byte character that starts at byte 4, the first 4 bytes of the text
    // are kept.
    while (cut > 0 && !text::utf8_is_char_boundary(text, cut))
        --cut;
    std::string out(text.substr(0, cut));
    out += "\xE2\x80\xA6";
    return out;
}

// Each block that is kept becomes a text block, including thinking, tool calls and tool results.
// text_bytes depends on this. A message may come back with no blocks at all, and
// follow_ups_transcript then drops it.
ai::ChatMessage text_only(const ai::ChatMessage& message, bool recent)
{
    ai::ChatMessage out{message.role, {}};
    for (const ai::ContentBlock& block : message.blocks) {
        std::string text;
        // Only plain text gets a separate limit in recent messages; thinking, tool arguments and
        // tool results are cut to the same part limit at any age.
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            text = cut_text(t->text, recent ? FOLLOW_UPS_RECENT_TEXT_BYTES : FOLLOW_UPS_PART_BYTES);
        else if (const auto* thought = std::get_if<ai::ThinkingBlock>(&block))
            text = cut_text(thought->text, FOLLOW_UPS_PART_BYTES);
        else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
            text = recorded_tool_call_text(*call, cut_text(call->arguments, FOLLOW_UPS_PART_BYTES));
        else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
            text = recorded_tool_result_text(*result, cut_text(result->content, FOLLOW_UPS_PART_BYTES));
        else
            continue; // pictures, documents and provider blocks say nothing a suggestion needs
        out.blocks.emplace_back(ai::TextBlock{std::move(text)});
    }
    return out;
}

// Accepts only messages made by text_only: std::get throws on a block of any other type.
uint64_t text_bytes(const ai::ChatMessage& message)
{
    uint64_t total = 0;
    for (const ai::ContentBlock& block : message.blocks)
        total += std::get<ai::TextBlock>(block).text.size();
    return total;
}

// Takes everything from the first `[` to the last `]`, which drops prose around a list: `Here:
// ["a","b"] ok` has brackets at 6 and 14, giving the 9 bytes `["a","b"]`. Two separate lists in
// one text would fall into a single span. The flag picks the parser: list rules for a single line,
// a plain string array for the whole answer.
std::optional<std::vector<std::string>> bracket_span_read(std::string_view text, bool whole_list_rules)
{
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return std::nullopt;
    const std::string_view span = text.substr(open, close - open + 1);
    if (whole_list_rules)
        return ai::follow_ups_parse_list(span);
    if (span.size() >= ai::FOLLOW_UPS_WINDOW)
        return std::nullopt;
    return ai::json_string_array_parse(span);
}

std::optional<std::vector<std::string>> whole_list_read(std::string_view text)
{
    if (text.size() > ai::FOLLOW_UPS_WINDOW)
        return std::nullopt;
    return ai::follow_ups_parse_list(text);
}

} // namespace

std::string follow_ups_request_text(std::optional<uint8_t> count, std::span<const std::string> shown)
{
    std::string text = count ? "Suggest exactly " + std::to_string(*count) + " next prompts" : "Suggest 3-8 next prompts";
    // The tags spelled out here must stay the same as TAG_OPEN and TAG_CLOSE, which
    // follow_ups_answer_read looks for first.
    text += " in the user's language, each a different kind of step (verify, fix, extend, explain, ship\xE2\x80\xA6), "
            "no two alike; prefix each with \xE2\x98\x85..\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 by urgency "
            "(\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 do now, \xE2\x98\x85\xE2\x98\x85 useful, \xE2\x98\x85 optional). "
            "Reply with ONLY one line: <quarnel-follow-ups>[\"\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 \xE2\x80\xA6\","
            "\"\xE2\x98\x85\xE2\x98\x85 \xE2\x80\xA6\",\"\xE2\x98\x85 \xE2\x80\xA6\"]</quarnel-follow-ups>";
    if (!shown.empty()) {
        text += "\nOffer fresh prompts different from these already shown:";
        for (const std::string& prompt : shown) {
            text += "\n- ";
            text += prompt;
        }
    }
    return text;
}

// Walks from the newest message backwards until the byte budget is used up, then restores the
// order and joins neighbours of the same role.
std::vector<ai::ChatMessage> follow_ups_transcript(std::span<const ai::ChatMessage> history)
{
    std::vector<ai::ChatMessage> taken;
    uint64_t total = 0;
    for (size_t i = history.size(); i-- > 0;) {
        // The last two messages of the history count as recent: with 5 messages, those at indexes
        // 3 and 4.
        ai::ChatMessage converted = text_only(history[i], i + 2 >= history.size());
        if (converted.blocks.empty())
            continue;
        const uint64_t size = text_bytes(converted);
        // The first two messages taken are kept whatever their size. After that the walk stops at
        // the first message that does not fit, instead of skipping it, so no older message appears
        // after a gap caused by size.
        if (taken.size() >= 2 && total + size > FOLLOW_UPS_TRANSCRIPT_BYTES)
            break;
        total += size;
        taken.push_back(std::move(converted));
    }
    std::reverse(taken.begin(), taken.end());

    std::vector<ai::ChatMessage> merged;
    for (ai::ChatMessage& message : taken) {
        // Dropping messages without text can leave two of the same role side by side; their blocks
        // are joined so that roles alternate.
        if (!merged.empty() && merged.back().role == message.role)
            std::move(message.blocks.begin(), message.blocks.end(), std::back_inserter(merged.back().blocks));
        else
            merged.push_back(std::move(message));
    }
    // The budget may cut the history just before an assistant message. A short user message is put
    // in front so that the transcript does not open with the assistant.
    if (!merged.empty() && merged.front().role == ai::Role::Assistant)
        merged.insert(merged.begin(), ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::string(EARLIER_CONTEXT)}}});
    return merged;
}

std::optional<std::vector<std::string>> follow_ups_answer_read(std::string_view answer)
{
    // A tagged list is preferred, but a missing closing tag or content that does not parse is not
    // an error; the looser readings below still get their turn.
    if (const size_t open = answer.find(TAG_OPEN); open != std::string_view::npos) {
        const size_t start = open + TAG_OPEN.size();
        if (const size_t close = answer.find(TAG_CLOSE, start); close != std::string_view::npos)
            if (auto list = ai::json_string_array_parse(text::trim_ascii_white_space(answer.substr(start, close - start))))
                return list;
    }
    if (auto list = whole_list_read(answer))
        return list;
    if (auto list = bracket_span_read(answer, false))
        return list;
    // Last resort, line by line, and the first line that yields a list wins. `pos` ends at size +
    // 1, so a final line without a newline is still read and an empty answer gets a single pass.
    for (size_t pos = 0; pos <= answer.size();) {
        size_t end = answer.find('\n', pos);
        if (end == std::string_view::npos)
            end = answer.size();
        std::string_view line = answer.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = text::trim_ascii_white_space(line);
        if (auto list = whole_list_read(line))
            return list;
        if (auto list = bracket_span_read(line, true))
            return list;
    }
    return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> follow_ups_generate(AgentState& agent,
                                                                         SideRequestProvider& provider,
                                                                         std::optional<uint8_t> count,
                                                                         std::span<const std::string> shown,
                                                                         const ai::http::SharedFlag& job_stop)
{
    // Empty history, a count out of range and a stop already requested are all refused before the
    // thread id is touched or anything is sent.
    if (agent.history.empty())
        return Failure(state::ui_text(TEXT_FOLLOW_UPS_NOTHING_YET));
    if (count && (*count < ai::FOLLOW_UPS_MIN_PROMPTS || *count > ai::FOLLOW_UPS_MAX_PROMPTS))
        return Failure(state::ui_text(TEXT_FOLLOW_UPS_COUNT));
    if (flag_set(agent.stop) || flag_set(job_stop))
        return Failure(state::ui_text(TEXT_FOLLOW_UPS_CANCELLED));

    // Must come before run_once, which passes agent.thread_id to the provider.
    agent_thread_id_ensure(agent);
    std::vector<ai::ChatMessage> transcript = follow_ups_transcript(agent.history);
    const std::string request = follow_ups_request_text(count, shown);
    // The request joins a closing user message instead of following it, which keeps the roles
    // alternating. After an assistant message, or with an empty transcript, it becomes a message
    // of its own.
    if (!transcript.empty() && transcript.back().role == ai::Role::User)
        transcript.back().blocks.emplace_back(ai::TextBlock{request});
    else
        transcript.push_back({ai::Role::User, {ai::TextBlock{request}}});

    // A copy, so the name, system prompt and output limit set below apply to this request and not
    // to the agent's own record.
    TurnModel settings = agent.model_record;
    if (settings.name.empty())
        settings.name = agent.model;
    settings.system_prompt = std::string(FOLLOW_UPS_SYSTEM_PROMPT);
    // An output limit of 0 means unset and falls back to the default limit. Either way the result
    // is capped at SIDE_REQUEST_MAX_OUTPUT, and a set limit within the cap is left alone.
    if (settings.output_limit == 0 || settings.output_limit > SIDE_REQUEST_MAX_OUTPUT)
        settings.output_limit = std::min<uint32_t>(
            settings.output_limit == 0 ? settings.default_output_limit : settings.output_limit, SIDE_REQUEST_MAX_OUTPUT);

    const auto run_once = [&] {
        provider.set_thread_id(agent.thread_id);
        SideResult result =
            side_request_run(provider, settings, agent.account_text, transcript, job_stop, nullptr, false, SideSend::OneOff);
        // After each run the provider is pointed at the agent's own stop flag, so it does not stay
        // tied to this job's flag. An agent without one gets a fresh flag that is false.
        provider.set_cancel_flag(agent.stop ? agent.stop : std::make_shared<std::atomic<bool>>(false));
        return result;
    };
    SideResult answer = run_once();
    // One retry only, for a reply that is blank after trimming or for the tool-block error. Any
    // other error is returned at once, and the second result is final whatever it is.
    const bool again = answer ? text::trim_unicode_white_space(answer->text).empty() : answer.error() == TEXT_SIDE_TOOL_BLOCK;
    if (again)
        answer = run_once();
    if (!answer)
        return Failure(std::move(answer.error()));

    std::optional<std::vector<std::string>> prompts = follow_ups_answer_read(answer->text);
    if (!prompts)
        return Failure(state::ui_text(TEXT_FOLLOW_UPS_NONE));
    if (count) {
        // A requested count is met exactly or the call fails. With a count of 4, a reply of 6
        // prompts keeps the first 4, while a reply of 3 fails with both numbers in the message.
        if (prompts->size() < *count)
            return Failure(state::translate_filled(TEXT_FOLLOW_UPS_FEWER, {std::to_string(prompts->size()), std::to_string(*count)}));
        prompts->resize(*count);
    }
    return *prompts;
}

} // namespace quarnel::agent
