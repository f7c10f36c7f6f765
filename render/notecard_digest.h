// render/notecard_digest.h: a stretch of finished work (the last answer, the edited files, the
// checks, the todo progress, the standing goal) made into one note card for the drovik notes
// column, the brief a model may rewrite it from, and the charts drawn under it by code (todo
// progress, checks, edited files) as SVG pictures. Pure, any thread (texts follow the calling
// thread's UI language).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/notecard.h"

namespace quarnel::render {

struct DigestInput {
    bool todo_present = false;
    uint64_t todo_done = 0;
    uint64_t todo_total = 0;
    std::string answer;
    std::vector<std::string> edited_files;
    std::vector<std::pair<uint32_t, uint32_t>> diff_stats; // added, removed; may be shorter
    std::vector<std::string> checks; // "✓ …" passed, anything else failed
    std::optional<std::string> goal; // squashed to 96 characters
    std::optional<std::string> goal_recap;
    std::optional<std::string> focus;
    uint32_t steps = 0;
    uint64_t elapsed_s = 0;
    bool light = false;
    bool error = false;
    bool milestone = false;
    bool routine = false;
    std::optional<NoteKind> kind; // none: automatic (incident on an error, else summary)
};

struct DigestCard {
    std::string title;
    std::string brief;
    std::string text;
    bool routine = false;
    bool operator==(const DigestCard&) const = default;
};

// At least three characters from U+0400 to U+04FF: a text that reads as Russian.
bool digest_reads_russian(std::string_view text);
// The answer without the follow-ups tag and the turn protocol's marker lines, alert markers
// unwrapped; every kept line ends with a line feed.
std::string note_answer_filter(std::string_view answer);
// None when there is nothing to show.
std::optional<DigestCard> note_digest_build(const DigestInput& input);
// The text a model rewrites the card from.
std::string note_card_brief(const DigestInput& input);
// The charts that apply, each a Markdown image line with its SVG in Base64, joined by a blank
// line; empty when none applies.
std::string card_svg_render(const DigestInput& input);

} // namespace quarnel::render
