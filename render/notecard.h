// render/notecard.h: a note card for the host terminal's sidebar built from a title, a brief and a
// Markdown body: chart fences drawn as SVG pictures, the body cleaned to what the sidebar may
// show, title and brief picked when missing, and the one-line verdict callout. Pure, any thread
// (the label's language follows the calling thread's UI language).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::render {

inline constexpr size_t NOTECARD_TITLE_CHARS = 72;
inline constexpr size_t NOTECARD_BRIEF_CHARS = 140;
inline constexpr size_t NOTECARD_BODY_MOST = 131072;

struct NoteCard {
    std::string title;
    std::string brief;
    // Filled by the code that shows the card.
    std::vector<std::string> items;
    std::string markdown;
    bool shown = false;
    uint8_t caller_flag = 0; // the caller's, stored unchanged
    bool operator==(const NoteCard&) const = default;
};

enum class NoteKind : uint8_t { Summary, Decision, Plan, Incident, Reference };

// The note tool's `kind` word; none for any other word.
std::optional<NoteKind> note_kind_parse(std::string_view word);
// The callout's label: "Outcome", "Decision", "Plan", "Incident", "Reference" (or Russian).
std::string_view note_kind_label(NoteKind kind, bool russian);

// None when the cleaned body is empty, before or after the callout.
std::optional<NoteCard> notecard_build(std::string_view title, std::string_view brief, std::string_view body,
                                       std::optional<NoteKind> kind, uint8_t caller_flag, bool light,
                                       std::string_view footer);

// Mermaid fences tidied, image lines kept only for passing inline SVG, the result trimmed and
// clipped to NOTECARD_BODY_MOST bytes.
std::string notecard_clean_markdown(std::string_view body);
// A fence's lines rewritten as a tidy "```mermaid" block; none when it is empty or over 32 KiB.
std::optional<std::string> notecard_tidy_mermaid(const std::vector<std::string>& lines);
// The target of an image line ("![alt](target)", trimmed); none for other lines.
std::optional<std::string_view> markdown_image_target(std::string_view line);
// Control characters dropped, cut before the first character past `budget` bytes, trimmed; a cut
// text ends at a line boundary and never in the middle of an image line.
std::string notecard_clip_text(std::string_view text, size_t budget);
// The title line of a text without leading list, heading and quote marks and trailing "*".
std::string notecard_clean_line(std::string_view text);
// The body's first usable line (tables skipped), else the fallback's, else "Task summary".
std::string notecard_pick_title(std::string_view body, std::optional<std::string_view> fallback);
// The body's first usable line other than the title, else "Compact task digest".
std::string notecard_pick_brief(std::string_view body, std::string_view title);
// The footer under the body after a blank line, the body cut at a line to leave it room.
std::string notecard_append_footer(std::string_view body, std::string_view footer);
// Whether the text holds a character from U+0400 to U+04FF.
bool text_has_cyrillic(std::string_view text);
// Whether the first non-blank line begins with "#", ">" or "![" (true when there is none).
bool markdown_opens_with_block(std::string_view text);

} // namespace quarnel::render
