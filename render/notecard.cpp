// render/notecard.cpp: building a note card and the text steps it shares with the note commands.

#include "render/notecard.h"

#include <algorithm>

#include "agent/sessions/catalog_text.h"
#include "render/notecard_chart.h"
#include "render/squash_whitespace.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/cards/note_card.h"
#include "tools/cards/svg_check.h"

namespace quarnel::render {

namespace {

// Builds a sidebar card from loose text and gives the note commands the same cleaning steps.
// notecard_build turns chart fences into image lines, cleans the body, then settles the title and
// after it the brief, which is compared with the title. Missing ones are picked from the cleaned
// body, so a dropped image or diagram cannot supply them. A body that opens with plain text gets a
// one-line callout in front and is cleaned again, because the callout adds bytes; the footer goes
// on last.
constexpr size_t CARD_MERMAID_MOST = 32768;
// Two bytes short of NOTECARD_BODY_MOST: they pay for the blank line that notecard_append_footer
// puts between body and footer.
constexpr size_t CARD_FOOTER_ROOM = 131070;

struct CardKindLabel {
    std::string_view word;
    std::string_view english;
    std::string_view russian;
};
// Lists the text fields of a row. Packing and the view below both go by this one list, so a field
// added to CardKindLabel has to be added here too.
constexpr auto each_card_kind_labels_text = [](auto& row, auto&& text) {
    text(row.word);
    text(row.english);
    text(row.russian);
};
// Rows stand in the order of NoteKind, because parsing turns a row index into the enum and the
// label lookup turns the enum back into an index.
constexpr auto CARD_KIND_LABELS_PACKED = text::pack_rows(
    [] {
        return std::to_array<CardKindLabel>({
            {"summary", "Outcome", "Итог"},
            {"decision", "Decision", "Решение"},
            {"plan", "Plan", "План"},
            {"incident", "Incident", "Инцидент"},
            {"reference", "Reference", "Справка"},
        });
    },
    each_card_kind_labels_text);
constexpr text::RowsView<text::packed_rows<CARD_KIND_LABELS_PACKED, decltype(each_card_kind_labels_text)>>
    CARD_KIND_LABELS{};

std::string_view card_trim(std::string_view text)
{
    return text::trim_unicode_white_space(text);
}

bool card_russian_now()
{
    return state::lang_translates_now();
}

bool card_is_table_row(std::string_view line)
{
    const std::string_view t = card_trim(line);
    // The length test rules out a lone "|", which would otherwise count as both the opening and
    // the closing bar.
    return t.size() >= 3 && t.starts_with('|') && t.ends_with('|');
}

bool card_image_passes(std::string_view target)
{
    return !tools::card_image_problem(target);
}

std::string card_trim_end(std::string_view text)
{
    // An owned copy, so callers can assign the result back to the very string they passed in.
    return std::string(text::trim_unicode_white_space_end(text));
}

} // namespace

// The match is exact, case included: "incident" is row 3 and gives NoteKind::Incident, while
// "Incident" gives none.
std::optional<NoteKind> note_kind_parse(std::string_view word)
{
    for (size_t i = 0; i < std::size(CARD_KIND_LABELS); ++i)
        if (word == CARD_KIND_LABELS[i].word)
            return NoteKind(i);
    return std::nullopt;
}

std::string_view note_kind_label(NoteKind kind, bool russian)
{
    // Indexes without a range check, so the kind must be one of the enum's five values.
    const CardKindLabel& label = CARD_KIND_LABELS[size_t(kind)];
    return russian ? label.russian : label.english;
}

std::optional<std::string_view> markdown_image_target(std::string_view line)
{
    const std::string_view t = card_trim(line);
    if (!t.starts_with("![") || !t.ends_with(')'))
        return std::nullopt;
    // The first "](" after the opening mark ends the alt text. In "![a](b)" it is found at 3, so
    // the target starts at 5 and runs up to the last character, giving "b". The result is a view
    // into the caller's line and lives no longer than that.
    const size_t open = t.find("](", 2);
    if (open == std::string_view::npos || open + 2 > t.size() - 1)
        return std::nullopt;
    return card_trim(t.substr(open + 2, t.size() - 1 - (open + 2)));
}

std::optional<std::string> notecard_tidy_mermaid(const std::vector<std::string>& lines)
{
    std::string out = "```mermaid\n";
    bool any = false;
    for (const std::string& line : lines) {
        // Blank lines are left out, and they alone do not count as content, so a fence of blank
        // lines gives none.
        if (card_trim(line).empty())
            continue;
        any = true;
        out += text::trim_unicode_white_space_end(line);
        out += '\n';
    }
    out += "```";
    // The size counts the fence marks as well: they take 14 bytes, which leaves 32754 for the
    // lines and their line feeds. An oversized diagram is refused whole, since half a diagram
    // would not draw.
    if (!any || out.size() > CARD_MERMAID_MOST)
        return std::nullopt;
    return out;
}

std::string notecard_clip_text(std::string_view text, size_t budget)
{
    std::string copy;
    copy.reserve(std::min(text.size(), budget));
    bool stopped = false;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        // At least one byte is consumed per turn, so a step of length 0 cannot hang the loop.
        const size_t length = std::max<size_t>(1, step.length);
        const char32_t c = step.valid ? step.code_point : U'\uFFFD';
        at += length;
        // Tab and line feed stay, but a carriage return goes, which turns CRLF line ends into
        // plain line feeds.
        if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F))
            continue;
        char piece[4];
        const size_t bytes = text::utf8_encode(piece, c);
        // The budget is measured on the copy, not the source, because a bad byte grows into the
        // three bytes of U+FFFD. Testing before the append keeps a character from being split.
        if (copy.size() + bytes > budget) {
            stopped = true;
            break;
        }
        copy.append(piece, bytes);
    }
    // With budget 5, "ab\ncd\n\n" stops at the second line feed, yet the kept "ab\ncd" is as long
    // as the trimmed text, so nothing visible was lost and it is returned whole. "ab\ncdef" keeps
    // "ab\ncd" of 8 bytes, counts as cut and ends up as "ab".
    std::string kept(card_trim(copy));
    // Only a copy the budget stopped is cut back; dropped control characters alone cut nothing.
    if (!stopped || kept.size() >= card_trim(text).size())
        return kept;
    // Cut: the part-line at the end goes, and an image line broken by the cut never stays.
    const size_t last_feed = kept.rfind('\n');
    // A text with no line feed before the cut has no complete line to keep and becomes empty.
    kept.resize(last_feed == std::string::npos ? 0 : last_feed);
    kept = card_trim_end(kept);
    const size_t start = kept.rfind('\n');
    const std::string_view last = card_trim(std::string_view(kept).substr(start == std::string::npos ? 0 : start + 1));
    if (last.starts_with("![") && !last.ends_with(')')) {
        kept.resize(start == std::string::npos ? 0 : start);
        kept = card_trim_end(kept);
    }
    return kept;
}

std::string notecard_clean_markdown(std::string_view body)
{
    std::string out;
    for (const tools::MarkdownBlock& block : tools::split_fence_blocks(body)) {
        if (const tools::MarkdownFence* fence = std::get_if<tools::MarkdownFence>(&block)) {
            if (text::ascii_equal_nocase(tools::fence_info_word(fence->opening), "mermaid")) {
                // A diagram that cannot be tidied disappears together with its fence; nothing
                // takes its place.
                if (std::optional<std::string> tidy = notecard_tidy_mermaid(fence->body)) {
                    out += *tidy;
                    out += '\n';
                }
                continue;
            }
            out += fence->opening;
            out += '\n';
            for (const std::string& line : fence->body) {
                out += line;
                out += '\n';
            }
            out += "```\n";
            continue;
        }
        const std::string& line = std::get<std::string>(block);
        if (const std::optional<std::string_view> target = markdown_image_target(line)) {
            // A refused image loses its whole line, alt text included.
            if (card_image_passes(*target)) {
                out += card_trim(line);
                out += '\n';
            }
            continue;
        }
        out += line;
        out += '\n';
    }
    // Trimmed before measuring, so blank lines at the ends do not cause a clip.
    std::string trimmed(card_trim(out));
    if (trimmed.size() > NOTECARD_BODY_MOST)
        return notecard_clip_text(trimmed, NOTECARD_BODY_MOST);
    return trimmed;
}

// Can return an empty string, for instance for a "---" rule, and the callers use that to skip a
// line.
std::string notecard_clean_line(std::string_view text)
{
    const std::string title = agent::text_title_line(text);
    const std::string safe(text::display_safe_text(title).view());
    std::string_view rest = safe;
    // Marks may be stacked in any order, so they are peeled off until none is left: "> -
    // **Fixed**" loses "> - **" here and the last two stars below, leaving "Fixed".
    for (;;) {
        if (rest.starts_with("\u2022")) {
            // The bullet is three bytes in UTF-8, so it needs its own test; the set below is
            // searched byte by byte.
            rest.remove_prefix(3);
            continue;
        }
        if (!rest.empty() && std::string_view("#*->\t ").find(rest.front()) != std::string_view::npos) {
            rest.remove_prefix(1);
            continue;
        }
        break;
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '*'))
        rest.remove_suffix(1);
    return std::string(rest);
}

std::string notecard_pick_title(std::string_view body, std::optional<std::string_view> fallback)
{
    for (std::string_view line : text::split_crlf_lines(body)) {
        if (card_is_table_row(line))
            continue;
        const std::string cleaned = notecard_clean_line(line);
        if (!cleaned.empty())
            return squash_whitespace(cleaned, NOTECARD_TITLE_CHARS);
    }
    if (fallback) {
        // The fallback goes through the same cleaning, so one made of marks alone is passed over
        // as well.
        const std::string cleaned = notecard_clean_line(*fallback);
        if (!cleaned.empty())
            return squash_whitespace(cleaned, NOTECARD_TITLE_CHARS);
    }
    return card_russian_now() ? "Итог задачи" : "Task summary";
}

std::string notecard_pick_brief(std::string_view body, std::string_view title)
{
    for (std::string_view line : text::split_crlf_lines(body)) {
        const std::string_view t = card_trim(line);
        if (t.starts_with("```") || t.starts_with("![") || card_is_table_row(line))
            continue;
        const std::string cleaned = notecard_clean_line(line);
        // Compared without regard to ASCII case, so the heading that supplied the title is not
        // repeated as the brief.
        if (!cleaned.empty() && !text::ascii_equal_nocase(cleaned, title))
            return squash_whitespace(cleaned, NOTECARD_BRIEF_CHARS);
    }
    return card_russian_now() ? "Краткая сводка задачи" : "Compact task digest";
}

std::string notecard_append_footer(std::string_view body, std::string_view footer)
{
    if (footer.empty())
        return std::string(body);
    // The test comes before the subtraction, which would wrap around for an oversized footer. Such
    // a footer is kept whole and the body gives way entirely.
    const size_t room = footer.size() > CARD_FOOTER_ROOM ? 0 : CARD_FOOTER_ROOM - footer.size();
    std::string kept(body);
    if (kept.size() > room) {
        kept.resize(text::utf8_floor_boundary(kept, room));
        // The last line goes even if the cut fell right at its end. With a 70-byte footer the body
        // may take 131000 bytes, and 131000 + 2 + 70 is exactly 131072.
        const size_t feed = kept.rfind('\n');
        kept.resize(feed == std::string::npos ? 0 : feed);
        kept = card_trim_end(kept);
    }
    if (!kept.empty())
        kept += "\n\n";
    kept += footer;
    return kept;
}

bool text_has_cyrillic(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        at += std::max<size_t>(1, step.length);
        if (step.valid && step.code_point >= 0x400 && step.code_point <= 0x4FF)
            return true;
    }
    return false;
}

bool markdown_opens_with_block(std::string_view text)
{
    for (std::string_view line : text::split_crlf_lines(text)) {
        const std::string_view t = card_trim(line);
        if (t.empty())
            continue;
        return t.starts_with('#') || t.starts_with('>') || t.starts_with("![");
    }
    // A text of blank lines counts as opening with a block, so it gets no callout.
    return true;
}

std::optional<NoteCard> notecard_build(std::string_view title, std::string_view brief, std::string_view body,
                                       std::optional<NoteKind> kind, uint8_t caller_flag, bool light,
                                       std::string_view footer)
{
    std::string drawn;
    // Without a fence mark there can be no chart to draw, so the body is copied as it is and not
    // split.
    if (body.find("```") != std::string_view::npos) {
        for (const tools::MarkdownBlock& block : tools::split_fence_blocks(body)) {
            if (const std::string* line = std::get_if<std::string>(&block)) {
                drawn += *line;
            } else {
                const tools::MarkdownFence& fence = std::get<tools::MarkdownFence>(block);
                if (text::ascii_equal_nocase(tools::fence_info_word(fence.opening), "chart")) {
                    // Charts are drawn before cleaning, so the picture passes the same image check
                    // as an image line from the caller. When no picture can be made this is plain
                    // text instead.
                    drawn += chart_fence_markdown(fence.body, light);
                } else {
                    drawn += fence.opening;
                    for (const std::string& inner : fence.body) {
                        drawn += '\n';
                        drawn += inner;
                    }
                    if (fence.closing) {
                        drawn += '\n';
                        drawn += *fence.closing;
                    }
                }
            }
            drawn += '\n';
        }
        drawn = card_trim_end(drawn);
    } else {
        drawn = body;
    }
    std::string cleaned = notecard_clean_markdown(drawn);
    if (card_trim(cleaned).empty())
        return std::nullopt;

    NoteCard card;
    card.title = squash_whitespace(notecard_clean_line(title), NOTECARD_TITLE_CHARS);
    // No fallback is handed over, so a body without a usable line ends at the fixed default title.
    if (card.title.empty())
        card.title = notecard_pick_title(cleaned, std::nullopt);
    card.brief = squash_whitespace(notecard_clean_line(brief), NOTECARD_BRIEF_CHARS);
    // A caller's brief that only repeats the title is replaced too. The title must be final by
    // now, as both tests compare with it.
    if (card.brief.empty() || text::ascii_equal_nocase(card.brief, card.title))
        card.brief = notecard_pick_brief(cleaned, card.title);

    // Cyrillic in the content is enough for a Russian label, even under an English UI; the default
    // title and brief follow the UI language alone.
    const bool russian = card_russian_now() || text_has_cyrillic(cleaned) || text_has_cyrillic(card.title) ||
                         text_has_cyrillic(card.brief);
    if (!markdown_opens_with_block(cleaned)) {
        const std::string_view verdict = !card_trim(card.brief).empty() ? card_trim(card.brief) : card_trim(card.title);
        if (!verdict.empty()) {
            std::string text = "> **";
            text += note_kind_label(kind.value_or(NoteKind::Summary), russian);
            text += ":** ";
            text += verdict;
            text += "\n\n";
            text += cleaned;
            cleaned = std::move(text);
        }
    }
    // The callout may push the body over the limit: "> **Outcome:** Fixed" and its blank line add
    // 22 bytes, so a body of 131072 becomes 131094 and is clipped again, at its end, away from the
    // callout.
    cleaned = notecard_clean_markdown(cleaned);
    if (card_trim(cleaned).empty())
        return std::nullopt;
    // Added after the last clip, so it is the body that is shortened and not the footer.
    card.markdown = notecard_append_footer(cleaned, footer);
    card.caller_flag = caller_flag;
    return card;
}

} // namespace quarnel::render
