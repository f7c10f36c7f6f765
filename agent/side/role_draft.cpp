/*
 * Builds the user message that asks a model for a role draft, words the failures of that request,
 * and vets the text that comes back. The three functions share no mutable state: the writer runs
 * before the request, and either the stream check or the text check handles its outcome. Both
 * checks give their own messages through `state::ui_text`.
 */
#include "agent/side/role_draft.h"

#include "agent/planning/side_request.h"
#include "state/lang/ui_text.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/writer.h"
#include "platform/error.h"

namespace quarnel::agent {

namespace {

struct FailureMessage {
    std::string_view failure;
    std::string_view message;
};

// The packing and the view's type both take this visitor, so they agree on the string fields and
// their order.
constexpr auto each_role_draft_failures_text = [](auto& row, auto&& text) {
    text(row.failure);
    text(row.message);
};
constexpr auto ROLE_DRAFT_FAILURES_PACKED = text::pack_rows(
    [] {
        return std::to_array<FailureMessage>({
            {TEXT_SIDE_TOOL_BLOCK, "The model returned a tool call instead of a text-only role draft."},
            {TEXT_SIDE_OVER_CAP, "The role draft exceeded the stream safety limit."},
            {TEXT_SIDE_NO_TEXT, "The current provider cannot generate a role draft."},
            {TEXT_SIDE_UNFINISHED, "The role draft did not finish normally."},
        });
    },
    each_role_draft_failures_text);
constexpr text::RowsView<text::packed_rows<ROLE_DRAFT_FAILURES_PACKED, decltype(each_role_draft_failures_text)>>
    ROLE_DRAFT_FAILURES{};

} // namespace

std::vector<ai::ChatMessage> role_draft_request_write(std::string_view seed,
                                                      const std::optional<std::string>& previous_draft,
                                                      const std::optional<std::string>& clarification)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "seed");
    json::jsonw_string_bytes(w, seed);
    // A given but empty text is still written. Seed "tester" with clarification "shorter" and no
    // draft gives {"seed":"tester","clarification":"shorter"}.
    if (previous_draft) {
        json::jsonw_key(w, "previous_draft");
        json::jsonw_string_bytes(w, *previous_draft);
    }
    if (clarification) {
        json::jsonw_key(w, "clarification");
        json::jsonw_string_bytes(w, *clarification);
    }
    json::jsonw_end_object(w);
    if (!text::utf8_is_valid(w.buffer))
        fatal("JSON writer emits UTF-8");
    return {ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::move(w.buffer)}}}};
}

std::string role_draft_stream_check(std::string_view failure)
{
    // The match is byte for byte, so a failure that was already translated or extended falls
    // through unchanged.
    for (const FailureMessage& row : ROLE_DRAFT_FAILURES)
        if (failure == row.failure)
            return state::ui_text(row.message);
    return std::string(failure);
}

std::expected<std::string, std::string> role_draft_text_check(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        // Decoding whole characters matters here: "À" is the bytes C3 80, and a bytewise test
        // would take 80 for a control character.
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        // Tabs and carriage returns are refused too, so a draft with CRLF line ends fails.
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F))
            return std::unexpected(state::ui_text(TEXT_ROLE_DRAFT_CONTROL));
        pos += step.length;
    }
    if (text::trim_unicode_white_space(text).empty())
        return std::unexpected(state::ui_text(TEXT_ROLE_DRAFT_EMPTY));
    return std::string(text);
}

} // namespace quarnel::agent
