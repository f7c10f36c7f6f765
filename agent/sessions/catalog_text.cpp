#include "agent/sessions/catalog_text.h"

#include "agent/sessions/search/session_text.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t CT_TEXT_CHARS = 160;

bool ct_is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// The separators that may follow a recap or context tag: tab, space, '-', ':', em dash, middle dot.
std::string_view ct_drop_tag_separators(std::string_view text)
{
    for (;;) {
        if (!text.empty() && (text[0] == '\t' || text[0] == ' ' || text[0] == '-' || text[0] == ':'))
            text.remove_prefix(1);
        else if (text.starts_with("\u2014"))
            text.remove_prefix(std::string_view("\u2014").size());
        else if (text.starts_with("\u00b7"))
            text.remove_prefix(std::string_view("\u00b7").size());
        else
            return text;
    }
}

void ct_join_word(std::string& out, std::string_view piece)
{
    if (!out.empty())
        out += ' ';
    out += piece;
}

} // namespace

std::string text_title_line(std::string_view text)
{
    for (const std::string_view raw : text::split_lines(text)) {
        if (ct_is_blank(raw))
            continue;
        std::string_view line = raw;
        while (!line.empty() && (line[0] == '>' || line[0] == ' ' || line[0] == '\t'))
            line.remove_prefix(1);
        if (line.starts_with("**"))
            line.remove_prefix(2);
        for (const std::string_view tag : {std::string_view("[!recap]"), std::string_view("[!context]")})
            if (line.size() >= tag.size() && text::ascii_lower(line.substr(0, tag.size())) == tag) {
                line = ct_drop_tag_separators(line.substr(tag.size()));
                break;
            }
        return std::string(text::trim_unicode_white_space(line));
    }
    return {};
}

std::string text_shorten_line(std::string_view text, size_t chars)
{
    const std::string line = text_title_line(text);
    size_t at = 0;
    size_t count = 0;
    while (at < line.size() && count < chars) {
        at += std::max<size_t>(1, text::utf8_decode_at(line, at).length);
        ++count;
    }
    if (at >= line.size())
        return line;
    return line.substr(0, at) + "\u2026";
}

DisplayText user_message_display_text(const std::vector<ai::ContentBlock>& blocks)
{
    DisplayText own;
    std::string fallback;
    for (const ai::ContentBlock& block : blocks) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        if (!text)
            continue;
        const std::string words = episode_prompt_text(text->text);
        if (!words.empty()) {
            ct_join_word(own.text, words);
            continue;
        }
        const std::string_view rest = text::trim_unicode_white_space(strip_harness_blocks(text->text));
        if (!rest.empty())
            ct_join_word(fallback, rest);
    }
    if (!own.text.empty())
        return own;
    return DisplayText{std::move(fallback), true};
}

std::string assistant_message_text(const std::vector<ai::ContentBlock>& blocks)
{
    std::string out;
    for (const ai::ContentBlock& block : blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            ct_join_word(out, text->text);
        else if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
            ct_join_word(out, thinking->text);
    }
    return out;
}

void catalog_fill_from_record(const SessionRecord& record, CatalogSlots& slots)
{
    if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
        const bool assistant = message->role == ai::Role::Assistant;
        std::string& slot = assistant ? slots.answered : slots.asked;
        if (!slot.empty())
            return;
        const std::string text =
            assistant ? assistant_message_text(message->blocks) : user_message_display_text(message->blocks).text;
        if (!ct_is_blank(text))
            slot = text_shorten_line(text, CT_TEXT_CHARS);
        return;
    }
    if (const auto* model = std::get_if<ModelRecord>(&record.body); model && slots.model.empty())
        slots.model = model->model;
}

} // namespace quarnel::agent
