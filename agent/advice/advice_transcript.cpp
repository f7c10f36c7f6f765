/*
 * Turns a conversation into labelled text by walking it from the newest message back until the
 * byte budget is spent. Each message it reaches is rendered block by block, and blocks or whole
 * messages that come out empty are skipped. The kept messages are then joined oldest first. When
 * older ones were left out, a header line takes its share of the budget, so further messages may
 * be dropped or the last one left may be cut.
 */
#include "agent/advice/advice_transcript.h"

#include "agent/goals/check_output.h"
#include "agent/harness_notes.h"
#include "agent/tool_call_summary.h"
#include "ai/attachment_text.h"
#include "ai/secrets.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <vector>

namespace quarnel::agent {

namespace {

constexpr size_t TOOL_LINE_MAX = 240;
// 237 bytes and the 3-byte UTF-8 ellipsis make exactly 240.
constexpr size_t TOOL_LINE_KEPT = 237;
constexpr size_t ERROR_TAIL_LINES = 8;
constexpr size_t ERROR_TAIL_BYTES = 350;
// The two line feeds that join one message to the next.
constexpr uint64_t SEPARATOR_COST = 2;
constexpr std::string_view ELLIPSIS = "…";

std::string tool_call_line(const ai::ToolUseBlock& use)
{
    std::string line = "· " + use.name + " ";
    (void)tool_call_summary_line(use.name, use.arguments, line);
    // If no summary was added, the space after the name trails, so it is trimmed before the length
    // is measured.
    line.resize(text::trim_unicode_white_space_end(line).size());
    if (line.size() > TOOL_LINE_MAX) {
        // Cutting at a character boundary keeps a multi-byte character whole, so the line can end
        // a little under 240 bytes.
        line.resize(text::utf8_floor_boundary(line, TOOL_LINE_KEPT));
        line += ELLIPSIS;
    }
    return line;
}

// The last lines of a failed result, each secret-looking line and each private key replaced whole.
std::string error_digest(std::string_view content)
{
    const std::string_view text = text::trim_unicode_white_space(stall_notes_strip(content));
    if (text.empty())
        return {};
    std::string joined;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode_white_space_end(line);
        // Blank lines are dropped so that they use up none of the tail's lines.
        if (!line.empty()) {
            if (!joined.empty())
                joined += '\n';
            joined += line;
        }
        if (feed == std::string_view::npos)
            break;
        start = feed + 1;
    }
    // Redacted before the tail is cut, so a private key's block is hidden whole.
    return std::string(text_tail(ai::text_redact_secret_lines(joined), ERROR_TAIL_LINES, ERROR_TAIL_BYTES));
}

std::string block_render(const ai::ContentBlock& block)
{
    if (const auto* text = std::get_if<ai::TextBlock>(&block))
        return std::string(text::trim_unicode_white_space(text->text));
    if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
        return std::string(text::trim_unicode_white_space(thinking->text));
    if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
        return tool_call_line(*use);
    if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
        // A successful result renders nothing, so a message made only of such results vanishes
        // from the transcript.
        if (!result->is_error)
            return {};
        const std::string digest = error_digest(result->content);
        return digest.empty() ? std::string() : "! error: " + digest;
    }
    const std::string* name = nullptr;
    if (const auto* image = std::get_if<ai::ImageBlock>(&block))
        name = &image->name;
    else if (const auto* document = std::get_if<ai::DocumentBlock>(&block))
        name = &document->name;
    if (!name)
        return {};
    std::string label = "[attachment " + *name;
    if (const std::optional<std::string> described = ai::attachment_describe(block))
        label += " — " + *described;
    label += "]";
    return label;
}

// The message as "Human:"/"Assistant:" and its blocks' renderings; empty when none renders.
std::string message_render(const ai::ChatMessage& message)
{
    std::string out;
    bool any = false;
    for (const ai::ContentBlock& block : message.blocks) {
        const std::string rendered = block_render(block);
        if (rendered.empty())
            continue;
        // The label goes before the first block that renders, which need not be the first block of
        // the message.
        out += any ? "\n" : (message.role == ai::Role::User ? "Human: " : "Assistant: ");
        out += rendered;
        any = true;
    }
    return out;
}

std::string join_oldest_first(std::vector<std::string>& newest_first)
{
    std::string out;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        if (!out.empty())
            out += "\n\n";
        out += *it;
    }
    return out;
}

} // namespace

std::string advice_transcript(std::span<const ai::ChatMessage> history, uint64_t budget)
{
    std::vector<std::string> kept; // newest first
    uint64_t cost = 0;
    bool stopped = false;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        std::string rendered = message_render(*it);
        if (rendered.empty())
            continue;
        const uint64_t next = cost + rendered.size() + SEPARATOR_COST;
        if (next > budget) {
            // The newest message that renders is taken even when it alone exceeds the budget, and
            // is cut below. An older one that does not fit ends the walk, and no smaller message
            // before it is tried.
            stopped = true;
            if (!kept.empty())
                break;
        }
        cost = next;
        kept.push_back(std::move(rendered));
        if (stopped)
            break;
    }
    if (kept.empty())
        return {};
    if (!stopped)
        return join_oldest_first(kept);
    // The cost counts one separator per message, one more than the join writes, and the spare one
    // pays for the blank line after the header. Header plus cost is therefore the full length, and
    // the cost must fit in what the header leaves.
    const uint64_t header = ADVICE_OMITTED_HEADER.size();
    const uint64_t room = budget > header ? budget - header : 0;
    // The back of the list is the oldest message. With a budget of 100 the 46-byte header leaves
    // 54, so of two messages costing 30 each the older one goes.
    while (cost > room && kept.size() > 1) {
        cost -= kept.back().size() + SEPARATOR_COST;
        kept.pop_back();
    }
    if (cost > room) {
        std::string& only = kept.front();
        // The 5 bytes are the two line feeds after the header and the ellipsis. With a budget of
        // 100 the text keeps at most 49 bytes: 46 + 2 + 49 + 3 = 100.
        const size_t limit = budget > header + 5 ? size_t(budget - header - 5) : 0;
        only.resize(text::utf8_floor_boundary(only, limit));
        only += ELLIPSIS;
    }
    return std::string(ADVICE_OMITTED_HEADER) + "\n\n" + join_oldest_first(kept);
}

} // namespace quarnel::agent
