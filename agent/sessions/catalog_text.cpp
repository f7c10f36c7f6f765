/*
 * Turns a session's messages into the short one-line texts that its catalog summary shows.
 * catalog_fill_from_record picks a slot by the kind of record and its role, has the message's
 * blocks joined into one string, and cuts that to a title line. Line cutting runs in stages:
 * text_shorten_line asks text_title_line for a line, which in turn uses title_marker_strip on each
 * candidate. Nothing is kept between calls except the slots the caller passes in, so the order in
 * which records are fed decides which text wins.
 */
#include "agent/sessions/catalog_text.h"

#include "agent/sessions/search/session_text.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// Counted in decoded characters, not bytes; the "…" of a cut text comes on top.
constexpr size_t CT_TEXT_CHARS = 160;

bool ct_is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// The separators that may follow a recap or context tag: tab, space, '-', ':', em dash, middle dot.
std::string_view ct_drop_tag_separators(std::string_view text)
{
    // Each pass drops one whole separator, so a multi-byte dash or dot is never left half cut, and
    // the loop ends at the first other character.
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

// Every occurrence of an attached file's path (with an "@" just before it) taken out of the words,
// and the blanks after it where they would leave a double space.
std::string ct_remove_path(const std::string& text, std::string_view path)
{
    // `path` must not be empty: an empty one is found again at the same place and the loop would
    // not end. With path "/a/b.txt", "see @/a/b.txt now" becomes "see now".
    std::string out;
    size_t from = 0;
    for (size_t found = text.find(path); found != std::string::npos; found = text.find(path, from)) {
        size_t start = found;
        // `start > from` keeps the step back inside text not yet copied; without it the length
        // `start - from` could wrap around.
        if (start > from && text[start - 1] == '@')
            --start;
        const std::string_view between = std::string_view(text).substr(from, start - from);
        out += between;
        from = found + path.size();
        if (between.empty() || between.back() == ' ' || between.back() == '\t')
            while (from < text.size() && (text[from] == ' ' || text[from] == '\t'))
                ++from;
    }
    out += std::string_view(text).substr(from);
    return out;
}

} // namespace

std::string_view title_marker_strip(std::string_view line)
{
    if (line.size() <= 1)
        return line;
    std::string_view rest = line;
    const bool starred = rest.starts_with("**");
    if (starred)
        rest.remove_prefix(2);
    bool marked = false;
    for (const std::string_view tag : {std::string_view("[!recap]"), std::string_view("[!context]")})
        if (rest.size() >= tag.size() && text::ascii_lower(rest.substr(0, tag.size())) == tag) {
            rest.remove_prefix(tag.size());
            marked = true;
            break;
        }
    // Returns `line` and not `rest`, so plain bold text such as "**Note**" keeps its opening
    // stars.
    if (!marked)
        return line;
    if (starred && rest.starts_with("**"))
        rest.remove_prefix(2);
    return ct_drop_tag_separators(rest);
}

std::string text_title_line(std::string_view text)
{
    for (const std::string_view raw : text::split_lines(text)) {
        std::string_view line = text::trim_unicode_white_space(raw);
        if (line.starts_with('>'))
            while (!line.empty() && (line[0] == '>' || line[0] == ' ' || line[0] == '\t'))
                line.remove_prefix(1);
        // Stripping only takes bytes off the front, so a changed size is enough to tell that a
        // marker was there. For "[!recap]" alone the line ends up empty and the loop goes on to
        // the next.
        const std::string_view stripped = title_marker_strip(line);
        if (stripped.size() != line.size())
            line = text::trim_unicode_white_space(stripped);
        if (!line.empty())
            return std::string(line);
    }
    return {};
}

std::string text_shorten_line(std::string_view text, size_t chars)
{
    const std::string line = text_title_line(text);
    size_t at = 0;
    size_t count = 0;
    // The step is at least one byte, so the loop moves on whatever length the decoder reports.
    // With `chars` 160, a line of 160 characters comes back whole and one of 161 is cut.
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
    // Harness-made text is collected apart, since it may be used only if no block yields the
    // person's words and there is no attachment.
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
    // A second pass, because a path can be removed only once the words of all text blocks are
    // joined: an attachment may stand before the text that names it.
    std::string labels;
    for (const ai::ContentBlock& block : blocks) {
        const std::string* name = nullptr;
        const std::string* path = nullptr;
        if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
            name = &image->name;
            path = &image->path;
        } else if (const auto* document = std::get_if<ai::DocumentBlock>(&block)) {
            name = &document->name;
            path = &document->path;
        }
        if (!name)
            continue;
        if (!path->empty() && own.text.find(*path) != std::string::npos)
            own.text = ct_remove_path(own.text, *path);
        ct_join_word(labels, "[attachment " + *name + "]");
    }
    // Tested after the removal, as a message that held only a path may now be blank.
    if (!ct_is_blank(own.text))
        return own;
    // Only attachments: their labels stand for the words.
    if (!labels.empty())
        return DisplayText{std::move(labels), true};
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
        // Records come newest first, so a filled slot already holds the newer text.
        if (!slot.empty())
            return;
        const std::string text =
            assistant ? assistant_message_text(message->blocks) : user_message_display_text(message->blocks).text;
        // A blank text leaves the slot open for an older record, and so does one made only of
        // markers, whose title line is empty.
        if (!ct_is_blank(text))
            slot = text_shorten_line(text, CT_TEXT_CHARS);
        return;
    }
    if (const auto* model = std::get_if<ModelRecord>(&record.body); model && slots.model.empty())
        slots.model = model->model;
}

} // namespace quarnel::agent
