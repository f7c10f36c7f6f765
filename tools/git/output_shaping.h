// tools/git/output_shaping.h: what git and gh print kept within bounds before a person or a model
// reads it: the last 60 lines of a run, output appended under a shared 48 KiB budget, and the note
// tag around repository text for the model; pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::tools::git {

inline constexpr size_t TAIL_LINES = 60;
inline constexpr size_t DIFF_BUDGET = 49152;

// The last 60 lines, each ended by a line feed, after "… N lines before these" when more came.
std::string tail_lines(std::string_view text);

// Appends `bytes` (decoded leniently) to `out` while `out` holds at most DIFF_BUDGET bytes past
// `start`; an output that does not fit is cut after its last whole line (else its last whole
// character) and followed by "… N more bytes of the diff cut".
void diff_text_append(std::string_view bytes, std::string& out, size_t start);

// `<note from="quarnel" about="git">TEXT\n</note>`.
std::string git_note_wrap(std::string_view bytes);

} // namespace quarnel::tools::git
