// keys/path_completion.cpp: the "@" path listing of the completion menu.
#include "keys/path_completion.h"

#include <algorithm>

#include "keys/command_menu.h"
#include "platform/env.h"
#include "session/current_dir.h"
#include "text/terminal_safe.h"
#include "keys/input_word.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace fs = std::filesystem;

// In "see @src/ma" with the cursor at 11 the word starts at 4 and the token is "src/ma". Text
// after the cursor is left out, and a lone "@" gives an empty word, which lists the working
// directory. The token is a view into the text and still has its backslashes.
std::optional<AtToken> at_token_at_cursor(std::string_view text, size_t cursor)
{
    if (cursor == 0 || cursor > text.size())
        return std::nullopt;
    const size_t word_start = input_word_start(text, cursor, BackslashEscapes::Yes);
    if (word_start >= cursor || text[word_start] != '@')
        return std::nullopt;
    return AtToken{word_start, text.substr(word_start + 1, cursor - word_start - 1)};
}

std::optional<app::PathEntry> dir_listing_next(DirListingReader& reader)
{
    while (reader.budget > 0) {
        std::optional<platform::DirReaderEntry> entry = reader.reader.next();
        if (!entry)
            return std::nullopt;
        // Every entry read costs budget, also one skipped for its name, so a directory full of
        // unsafe names cannot keep the loop running.
        --reader.budget;
        if (!text::text_is_terminal_safe(entry->name))
            continue;
        app::PathEntry out;
        out.name = std::move(entry->name);
        // The slash becomes part of the name that is sorted and matched: "src.txt" comes before
        // "src/", as a dot is the smaller byte.
        if (entry->is_directory)
            out.name += '/';
        return out;
    }
    return std::nullopt;
}

bool dir_entry_name_less(const app::PathEntry& a, const app::PathEntry& b)
{
    // std::string compares bytes as unsigned char, the shorter first on a common prefix.
    return a.name < b.name;
}

// A directory that cannot be opened gives an empty listing and no error. The budget applies before
// the sort, so a very large directory shows the entries read first and not the first by name.
std::vector<app::PathEntry> dir_listing_read(const fs::path& dir)
{
    std::vector<app::PathEntry> listing;
    Result<platform::DirReader> opened = platform::DirReader::open(dir);
    if (!opened)
        return listing;
    DirListingReader reader{std::move(*opened), DIR_LISTING_BUDGET};
    while (std::optional<app::PathEntry> entry = dir_listing_next(reader))
        listing.push_back(std::move(*entry));
    std::sort(listing.begin(), listing.end(), dir_entry_name_less);
    return listing;
}

std::string path_unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Without a HOME the tilde is an ordinary name under base. An absolute directory part replaces
// base altogether, as the path operator does.
fs::path path_completion_dir(std::string_view unescaped_dir_part, const fs::path& base)
{
    if (unescaped_dir_part.starts_with("~/")) {
        const std::optional<std::string> home = platform::env_var("HOME");
        if (home && !home->empty())
            return fs::path(*home) / std::string(unescaped_dir_part.substr(2));
    }
    return base / std::string(unescaped_dir_part);
}

// Returns false and leaves the menu untouched when no token is at the cursor. It returns true for
// any token, even if no entry matches.
bool path_completion_update(app::CommandMenu& menu, std::string_view text, size_t cursor)
{
    const std::optional<AtToken> token = at_token_at_cursor(text, cursor);
    if (!token)
        return false;
    menu_store_text(menu, text);

    const size_t slash = token->word.rfind('/');
    // The slash stays with the directory part: "src/ma" splits into "src/" and "ma", and "src/"
    // leaves an empty name that matches every entry not hidden.
    const std::string_view dir_part = slash == std::string_view::npos ? std::string_view() : token->word.substr(0, slash + 1);
    const std::string_view file_part = slash == std::string_view::npos ? token->word : token->word.substr(slash + 1);

    // The entry under the selection, to keep it when the same listing is filtered again.
    std::optional<uint32_t> kept;
    if (menu.kind == app::MenuKind::Path && menu.selected_row < menu.rows.size())
        kept = menu.rows[menu.selected_row];

    // Typing on in the same directory keeps the listing and only filters it again; the disk is not
    // read for each key.
    const bool renew = menu.listing_stale || !menu.listing_path || dir_part != menu.listing_dir_text;
    if (renew) {
        if (!menu.working_dir)
            menu.working_dir = session::current_dir_or_dot();
        const fs::path dir = path_completion_dir(path_unescape(dir_part), *menu.working_dir);
        // A stale mark drops the cached listings as well as the current one, as any of them may be
        // out of date.
        if (menu.listing_stale) {
            menu.listing_cache.clear();
            menu.listing.clear();
            menu.listing_stale = false;
        } else if (menu.listing_path) {
            // The old listing is stored under its own path, so this must come before listing_path
            // is overwritten below.
            menu.listing_cache.insert_or_assign(*menu.listing_path, std::move(menu.listing));
        }
        if (auto cached = menu.listing_cache.find(dir); cached != menu.listing_cache.end()) {
            // Moved out and erased, so a directory's listing is either the current one or in the
            // cache, not both.
            menu.listing = std::move(cached->second);
            menu.listing_cache.erase(cached);
        } else {
            menu.listing = dir_listing_read(dir);
        }
        menu.listing_path = dir;
        menu.listing_dir_text = std::string(dir_part);
    }

    menu.kind = app::MenuKind::Path;
    // Rows are indexes into the listing, so they have to be rebuilt whenever it was replaced.
    menu.rows.clear();
    const std::string name_prefix = path_unescape(file_part);
    // Names beginning with a dot appear only once the typed name begins with one.
    const bool dot_wanted = name_prefix.starts_with('.');
    for (size_t i = 0; i < menu.listing.size(); ++i) {
        const std::string& name = menu.listing[i].name;
        if (name.starts_with('.') && !dot_wanted)
            continue;
        if (name.starts_with(name_prefix))
            menu.rows.push_back(uint32_t(i));
    }

    size_t select = 0;
    // The kept index means the same entry only while the listing is unchanged. After a renewal, or
    // when the filter removed the entry, the selection goes to the first row.
    if (!renew && kept) {
        const auto at = std::find(menu.rows.begin(), menu.rows.end(), *kept);
        if (at != menu.rows.end())
            select = size_t(at - menu.rows.begin());
    }
    menu_select(menu, select);
    return true;
}

} // namespace quarnel::keys
