/*
 * Measures a chat history by kind of content and turns the result into token counts.
 * session_stats_summary walks the blocks of every message once, adding bytes or attachment token
 * estimates to a fixed table of rows, and returns those that hold something.
 * context_tokens_apportion takes such rows and gives one count for each, in the same order: bytes
 * at four to a token, or a measured total split in proportion. Running byte and token sums stop at
 * the 64-bit maximum instead of wrapping, and neither function keeps state.
 */
#include "agent/history_composition.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

namespace {

// Indexes both the labels and the table, and fixes the order of the output, so a new row needs its
// label at the same position.
enum Row : size_t { Summary = 0, Yours, Answers, Thinking, Calls, Results, Attachments, RowCount };

constexpr const char* ROW_LABELS[RowCount] = {"summary",    "your messages", "answers",    "thinking",
                                              "tool calls", "tool results",  "attachments"};

// The text a dropped attachment leaves in the history is counted with a fixed overhead.
constexpr uint64_t ATTACHMENT_STUB_BYTES = 64;
// Both the ceiling for one image and the value used when its size is unknown.
constexpr uint64_t COMPOSITION_IMAGE_MAX_TOKENS = 1600;
constexpr uint64_t COMPOSITION_DOCUMENT_PAGE_TOKENS = 2000;

uint64_t composition_sat_add(uint64_t a, uint64_t b)
{
    uint64_t sum = a + b;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand: maximum + 1 gives
    // 0, which is below a, so the maximum is returned.
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t composition_image_tokens(const ai::ImageBlock& image)
{
    uint64_t area = static_cast<uint64_t>(image.width) * image.height;
    if (area == 0)
        return COMPOSITION_IMAGE_MAX_TOKENS;
    // 1000 x 900 gives 1200 tokens; 20 x 20 divides to 0 and is raised to 1; 2000 x 1000 gives
    // 2666 and is cut to 1600.
    return std::clamp<uint64_t>(area / 750, 1, COMPOSITION_IMAGE_MAX_TOKENS);
}

} // namespace

std::vector<CompositionRow> session_stats_summary(const std::vector<ai::ChatMessage>& history, bool first_is_summary)
{
    CompositionRow rows[RowCount];
    for (size_t i = 0; i < RowCount; ++i)
        rows[i].label = ROW_LABELS[i];

    for (size_t m = 0; m < history.size(); ++m) {
        const ai::ChatMessage& message = history[m];
        const bool summary = first_is_summary && m == 0;
        // Chosen once per message, for its text alone; tool calls, results and attachments go to
        // their own rows even in the summary message.
        CompositionRow& text_row = summary ? rows[Summary]
                                   : message.role == ai::Role::User ? rows[Yours]
                                                                    : rows[Answers];
        bool has_text = false;
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                text_row.bytes = composition_sat_add(text_row.bytes, text->text.size());
                has_text = true;
            } else if (const auto* thought = std::get_if<ai::ThinkingBlock>(&block)) {
                text_row.bytes = composition_sat_add(text_row.bytes, thought->text.size());
                has_text = true;
            } else if (const auto* raw = std::get_if<ai::RawJsonBlock>(&block)) {
                rows[Thinking].bytes = composition_sat_add(rows[Thinking].bytes, raw->json.size());
            } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                rows[Calls].count += 1;
                rows[Calls].bytes = composition_sat_add(rows[Calls].bytes, call->name.size() + call->arguments.size());
            } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                rows[Results].count += 1;
                rows[Results].bytes = composition_sat_add(rows[Results].bytes, result->content.size());
            } else if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
                rows[Attachments].count += 1;
                // An attachment whose data is present costs estimated tokens; a dropped one costs
                // only the bytes of its stub and name.
                if (image->bytes)
                    rows[Attachments].tokens = composition_sat_add(rows[Attachments].tokens, composition_image_tokens(*image));
                else
                    rows[Attachments].bytes = composition_sat_add(rows[Attachments].bytes, ATTACHMENT_STUB_BYTES + image->name.size());
            } else if (const auto* document = std::get_if<ai::DocumentBlock>(&block)) {
                rows[Attachments].count += 1;
                if (document->bytes)
                    rows[Attachments].tokens =
                        composition_sat_add(rows[Attachments].tokens, std::max<uint64_t>(document->pages, 1) * COMPOSITION_DOCUMENT_PAGE_TOKENS);
                else
                    rows[Attachments].bytes =
                        composition_sat_add(rows[Attachments].bytes, ATTACHMENT_STUB_BYTES + document->name.size());
            }
        }
        // Counts messages, not blocks: three text blocks in one message add 1. The summary row
        // keeps a count of 0.
        if (has_text && !summary)
            text_row.count += 1;
    }

    std::vector<CompositionRow> kept;
    // The count alone does not save a row: tool results that are all empty vanish from the list.
    for (CompositionRow& row : rows)
        if (row.bytes != 0 || row.tokens != 0)
            kept.push_back(std::move(row));
    return kept;
}

std::vector<uint64_t> context_tokens_apportion(const std::vector<CompositionRow>& rows, bool share_measured,
                                               uint64_t measured)
{
    std::vector<uint64_t> out;
    out.reserve(rows.size());
    if (rows.empty())
        return out;
    if (!share_measured || measured == 0) {
        // Rounds up without adding to bytes first, which could overflow: 5 bytes give 1 + 1 = 2
        // tokens.
        for (const CompositionRow& row : rows)
            out.push_back(composition_sat_add(row.bytes / 4 + (row.bytes % 4 != 0), row.tokens));
        return out;
    }
    uint64_t token_sum = 0;
    uint64_t byte_sum = 0;
    for (const CompositionRow& row : rows) {
        token_sum = composition_sat_add(token_sum, row.tokens);
        byte_sum = composition_sat_add(byte_sum, row.bytes);
    }
    // Attachment estimates are served first but never beyond the measured size: with 1600
    // estimated and 1000 measured, m is 1000 and nothing is left for the bytes.
    const uint64_t m = std::min(measured, token_sum);
    uint64_t given = 0;
    size_t largest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Hands out exactly m as long as a single row carries tokens, which holds for rows from
        // session_stats_summary.
        uint64_t share = std::min(m, rows[i].tokens);
        // The product can exceed 64 bits, hence the 128-bit type. The division rounds down, so the
        // shares may fall short of the total.
        if (byte_sum > 0)
            share = composition_sat_add(
                share, static_cast<uint64_t>(static_cast<unsigned __int128>(measured - m) * rows[i].bytes / byte_sum));
        out.push_back(share);
        given = composition_sat_add(given, share);
        // On equal bytes the later row wins.
        if (rows[i].bytes >= rows[largest].bytes)
            largest = i;
    }
    // The rounding loss goes to the row with the most bytes: 100 over three rows of equal bytes
    // gives 33 each, and the last becomes 34. If no row has bytes, the last row takes the whole
    // remainder.
    if (given < measured)
        out[largest] = composition_sat_add(out[largest], measured - given);
    return out;
}

} // namespace quarnel::agent
