// transcript/file_sheet.h: a file's lines shown in the sheet, numbered, with the line a place
// names marked and brought into view. UI thread.
#pragma once

#include <string_view>

#include "app/sheet_state.h"

namespace quarnel::transcript {

inline constexpr std::string_view FILE_SHEET_EMPTY = "(empty)";

// `place`: a path, or "path:LINE" ("path:+LINE" too) naming the line to show. `content`: the
// number of its first line on a line of its own (1 when empty or not a number), then the lines.
void file_sheet_open(app::SheetState& sheet, std::string_view place, std::string_view content);

} // namespace quarnel::transcript
