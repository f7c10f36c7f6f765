// state/settings/list_values.h: what the reader and the writer of settings.toml share about
// list values: the item checks of `search` and `image`, the gathering of a multi-line
// `search` or `bash_path` array, and the copies of the `search` and `fallback` values;
// pure functions, any thread.
#pragma once

#include "state/settings/check/syntax.h"
#include "state/settings/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// The written form of one `search` item: an engine account (ENGINE or ENGINE/ALIAS, a
// leading '@' dropped) or MODEL@ACCOUNT; none when the item is refused.
std::optional<std::string> settings_normalize_search_item(std::string_view item);
// The written form of one `image` item: an image provider account (PROVIDER, PROVIDER/ALIAS,
// custom only with an alias) or [MODEL]@ACCOUNT on such a provider; none when refused.
std::optional<std::string> settings_normalize_image_item(std::string_view item);

// A multi-line array gathered into one entry: the raw lines joined by LF, and their
// comment-free trimmed contents joined by blanks.
struct JoinedArrayEntry {
    std::string raw;
    std::string content;
    bool operator==(const JoinedArrayEntry&) const = default;
};

// At top level, when `line` is a `search` or `bash_path` entry whose value opens an array
// that the line does not close, takes the following lines from `lines` up to the first one
// whose content holds ']' (or the end) and gives the gathered entry; else none, taking nothing.
std::optional<JoinedArrayEntry> settings_join_array_lines(SettingsSection state, std::string_view line,
                                                          SettingsLines& lines);

// A continuation line of a rotation, fallback or council array that is passed over, not read:
// the array's state until the line whose content holds ']', then TopLevel.
SettingsSection settings_pass_array_line(SettingsSection state, std::string_view content);

} // namespace quarnel::state
