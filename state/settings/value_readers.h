// state/settings/value_readers.h: the readers of the value kinds settings keys share (strings
// and their quoting, quoted array items, the bash_path array, the sidebar and fetch-fallback
// words); pure functions, any thread. A value they do not take gives none.
#pragma once

#include "state/settings/settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::state {

// A text value, bare, '...' (literal, no escapes) or "..." (\\ and \" escaped). Every form the
// settings writer produces reads back to the text it wrote. An empty or blank result is none.
std::optional<std::string> settings_read_string_value(std::string_view value);

// The text, trimmed, is exactly "off".
bool settings_string_is_off(std::string_view text);

// One quoted item starting at text[open] (which holds `quote`): '...' literal; "..." with
// \" \\ \n \r \t (another escaped character keeps its backslash). Gives the item and the index
// just after its closing quote; none without a closing quote.
std::optional<std::pair<std::string, size_t>> settings_read_quoted_item(std::string_view text, size_t open,
                                                                        char quote);

// ["a", 'b', ...] with an optional trailing comma; [] is an empty list. Items are given as read;
// an item that is blank when trimmed, a bare word or text after the ']' gives none.
std::optional<std::vector<std::string>> settings_read_bash_path(std::string_view value);

// off 0, compact 1, wide 2, full/auto/on 3, anything else 4 (not taken).
uint8_t settings_read_sidebar(std::string_view word);
// onion 0, firecrawl 1, context.dev 2, 2captcha/rucaptcha 3, off 4, anything else 5 (not taken).
uint8_t settings_read_fetch_fallback(std::string_view word);
// The word the file holds for a fetch-fallback value (2captcha is written rucaptcha).
std::string_view settings_fetch_fallback_word(FetchFallback value);

} // namespace quarnel::state
