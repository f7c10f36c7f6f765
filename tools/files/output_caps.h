// tools/files/output_caps.h: keeps tool results inside the call's output budget (0 = no cap):
// a cut that leaves room for a note, a capped listing with its omitted count, and a cut whose
// whole text goes to a spill file; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The text cut so that the note fits the budget, the note appended (also when nothing is cut);
// `at_line_end` cuts after the last line feed in the second half of the room.
std::string text_cut_with_note(std::string_view text, uint64_t budget, std::string_view note, bool at_line_end);

// A listing cut at a line end with "… output truncated at {} KB ({} more bytes omitted): {hint}".
std::string tool_output_cap(std::string_view text, uint64_t budget, std::string_view hint);

// The head of the text within the budget and a note naming the spill file that holds all of it.
std::string output_cap_spill(std::string_view text, uint64_t budget, std::string_view label);

} // namespace quarnel::tools
