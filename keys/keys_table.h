// keys/keys_table.h: the keys table that F1 shows (at the prompt and in the jobs window): every
// key of the prompt and of the main windows in the program's own words, in English and in
// Russian, laid out as two columns that fit 79 cells. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::keys {

// The widest line of the table, in cells.
inline constexpr size_t KEYS_TABLE_WIDTH = 79;
// Where a row's text starts, and where its wrapped lines go on.
inline constexpr size_t KEYS_TABLE_TEXT_COLUMN = 15;

// The whole table in English or in Russian, lines joined by line feeds, none after the last.
std::string keys_table_text(bool russian);

// Opens the keys sheet with the table in the UI language.
void keys_sheet_open(app::AppState& state);

} // namespace quarnel::keys
