// agent/sessions/catalog_text.h: the texts a session's catalog line shows: a title line cut from
// a text, the person's own words of a user message, and the newest question, answer and model of
// a branch filled in from its records; pure functions, any thread.
#pragma once

#include "agent/journal/session_record.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// A leading "[!recap]" or "[!context]" marker (any case, "**" around it allowed) with the
// separators after it dropped; a line without a marker comes back whole, stars and all.
std::string_view title_marker_strip(std::string_view line);
// The first line that is not empty once trimmed, stripped of leading ">" quote marks and blanks
// and of its marker; a line that was only a marker gives way to the next.
std::string text_title_line(std::string_view text);
// text_title_line cut to its first `chars` characters, "…" added when it had more.
std::string text_shorten_line(std::string_view text, size_t chars);

// The person's own words in a user message: its text blocks without the harness's notes and
// wrappers, joined with single spaces, the attached files' paths (and an "@" before them) taken
// out. When nothing of the person's is left, the attachments' labels stand in, or else the
// harness-made text after its notes, and `secondary` is set.
struct DisplayText {
    std::string text;
    bool secondary = false;
};
DisplayText user_message_display_text(const std::vector<ai::ContentBlock>& blocks);
// The texts of an answer's text and thinking blocks, joined with single spaces.
std::string assistant_message_text(const std::vector<ai::ContentBlock>& blocks);

// The newest question, answer and model of a branch, filled from its records newest first:
// each slot is set once, from the first record that gives it a text that is not blank.
struct CatalogSlots {
    std::string asked;
    std::string answered;
    std::string model;
};
void catalog_fill_from_record(const SessionRecord& record, CatalogSlots& slots);

} // namespace quarnel::agent
