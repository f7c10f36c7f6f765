// keys/path_completion.h: the completion menu's listing of files and directories for a word that
// begins with "@": the word at the cursor, the directory it names, the listing read once per
// directory and kept in a cache until a turn finishes, and the rows that match the typed name.
// UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_menu_state.h"
#include "platform/dir_reader.h"

namespace quarnel::keys {

// The most directory entries one listing examines, skipped ones included.
inline constexpr size_t DIR_LISTING_BUDGET = 10000;

// The "@" word that ends at the cursor: the byte offset of its "@" and the text after it up to
// the cursor. A white-space character right after a backslash stays inside the word.
struct AtToken {
    size_t offset = 0;
    std::string_view word;
    bool operator==(const AtToken&) const = default;
};
std::optional<AtToken> at_token_at_cursor(std::string_view text, size_t cursor);

// An open directory with the budget of entries it may still examine.
struct DirListingReader {
    platform::DirReader reader;
    size_t budget = DIR_LISTING_BUDGET;
};
// The next entry worth listing, or none at the end or when the budget is used up. Names that
// are not valid UTF-8 or not terminal-safe are skipped (and counted).
std::optional<app::PathEntry> dir_listing_next(DirListingReader& reader);

// Byte order of the names, the shorter first when one is a prefix of the other.
bool dir_entry_name_less(const app::PathEntry& a, const app::PathEntry& b);

// A whole directory listed and sorted; empty when it cannot be opened.
std::vector<app::PathEntry> dir_listing_read(const std::filesystem::path& dir);

// A backslash followed by a character stands for that character; one at the very end stays.
std::string path_unescape(std::string_view text);

// The directory an "@" word's directory part names: under HOME for "~/" when HOME is set and not
// empty, else under the base (an absolute part replaces the base).
std::filesystem::path path_completion_dir(std::string_view unescaped_dir_part, const std::filesystem::path& base);

// The update's path step: when an "@" word ends at the cursor, lists its directory into the
// menu (kind Path) and answers true; false leaves the menu alone.
bool path_completion_update(app::CommandMenu& menu, std::string_view text, size_t cursor);

} // namespace quarnel::keys
