// accounts/catalog/fetch/model_list.h: a provider's JSON model list (or one of the same style on disk)
// read into models.toml rows, and the small value readers the other catalog readers share; pure
// functions over values, any thread.
#pragma once

#include "ai/effort.h"
#include "accounts/catalog/models_toml.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

struct ModelListPage {
    std::vector<CatalogModelRow> rows; // in the order of the document
    bool more = false;                 // the provider holds more models than this answer lists

    bool operator==(const ModelListPage&) const = default;
};

// Rows that the document marks retired, hidden, not ready or unfit for tool use are dropped.
// None when the text is not a readable model list (one bad row spoils the whole document).
std::optional<ModelListPage> model_list_read(std::string_view text);

// The row every reader starts from: all numbers 0, flags false, `in_catalog` true.
CatalogModelRow catalog_row_fresh();

// --- Value readers over a reader placed before a value; an error means malformed JSON ----------

// A plain unsigned decimal (an optional leading "+"); any other value is consumed and gives none.
json::JsonResult<std::optional<uint64_t>> json_u64_value(json::JsonReader& reader);
// A string decoded, invalid UTF-8 replaced by U+FFFD; none, with nothing consumed, for another
// kind of value.
json::JsonResult<std::optional<std::string>> json_text_value(json::JsonReader& reader);
// Whether an array holds a string equal to the word; a value that is not an array gives false.
json::JsonResult<bool> json_strings_contain(json::JsonReader& reader, std::string_view word);
// The string elements of an array; a value that is not an array gives an empty list.
json::JsonResult<std::vector<std::string>> json_string_list(json::JsonReader& reader);

// A decimal text (optionally quoted) times 10^12; 0 for anything that is not digits with one
// optional point, and on overflow. Fraction digits past the twelfth are ignored.
uint64_t decimal_fixed12_parse(std::string_view text);

// "none" Off and bit 6, "minimal" and "low" Low, "medium", "high", "xhigh", "max"; else 0.
ai::EffortSet effort_word_bit(std::string_view word);

// A "reasoning" object: its "supported_efforts" words and its "mandatory" flag.
struct ReasoningBlock {
    std::vector<std::string> efforts;
    std::optional<bool> mandatory;
};
// A value that is not an object is skipped and reads as a block without efforts.
json::JsonResult<ReasoningBlock> reasoning_block_read(json::JsonReader& reader);
// 0 without efforts; else their levels and the present bit, with Off only when "mandatory" is
// given as false.
ai::EffortSet reasoning_effort_set(const ReasoningBlock& block);

// Reads a row's "metadata" object (its Muse code block) into the row and its usable flag.
json::JsonResult<void> muse_metadata_read(json::JsonReader& reader, CatalogModelRow& row, bool& usable);


} // namespace quarnel::accounts
