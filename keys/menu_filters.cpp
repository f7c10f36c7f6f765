// keys/menu_filters.cpp: peer, role-preset and session filters of the completion menu.
#include "keys/menu_filters.h"

#include "app/resume_list.h"

#include <algorithm>

#include "keys/command_menu.h"
#include "keys/input_word.h"
#include "text/recall_search.h"
#include "platform/installed.h"
#include "state/lang/lang.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {

namespace {

// Answers false past the end, so a command word that closes the text does not yet count as
// followed by white space: "/send" gives no target, "/send " does.
bool filter_white_at(std::string_view text, size_t pos)
{
    return pos < text.size() && text::is_unicode_white_space(text::utf8_decode_at(text, pos).code_point);
}

// Steps by whole characters rather than bytes, so white space that takes several bytes in UTF-8 is
// recognised too.
bool filter_holds_white_space(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

// Gives each character one index, which the word-start matching and the in-order scan need to
// compare neighbours. The byte count is reserved up front because a text has at most as many
// characters as bytes.
std::u32string peer_code_points(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        out.push_back(step.code_point);
        pos += step.length;
    }
    return out;
}

// These characters split a peer's key into words, and a separator is itself no word start.
bool is_peer_separator(char32_t c)
{
    return c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_' || c == '~';
}

// In "foo-bar" the word starts are 0 and 4. The test for k == 0 comes first, so key[k - 1] is not
// read before the key's beginning.
bool peer_is_word_start(const std::u32string& key, size_t k)
{
    return !is_peer_separator(key[k]) && (k == 0 || is_peer_separator(key[k - 1]));
}

// Matches the query as pieces, each beginning at a word start of the key and running on without
// gaps: "foba" matches "foo-bar" as "fo" and "ba". The query must not be empty, since its first
// character is read at once; peer_match_tier answers an empty query before it comes here.
bool word_starts_match(const std::u32string& key, const std::u32string& query)
{
    constexpr size_t LONG_KEY = 128;
    // A key over 128 characters gets a simpler test, without the round per query character: the
    // whole query must stand in one run from a word start, so pieces from several words do not
    // match.
    if (key.size() > LONG_KEY) {
        for (size_t k = 0; k < key.size(); ++k)
            if (peer_is_word_start(key, k) && key.compare(k, query.size(), query) == 0)
                return true;
        return false;
    }
    // in[k] says that the query read so far can be matched with its latest character at k. All
    // such places are kept, because an early choice may lead nowhere while a later one succeeds.
    std::vector<char> in(key.size(), 0), next(key.size(), 0);
    bool any = false;
    for (size_t k = 0; k < key.size(); ++k)
        if (key[k] == query[0] && peer_is_word_start(key, k))
            in[k] = 1, any = true;
    if (!any)
        return false;
    for (size_t q = 1; q < query.size(); ++q) {
        std::fill(next.begin(), next.end(), 0);
        any = false;
        // The lowest matched place is enough to judge a jump: a word start can be reached if any
        // match ends before it, and the lowest one does so whenever another does.
        size_t lowest = key.size();
        for (size_t k = 0; k < key.size(); ++k)
            if (in[k]) {
                lowest = k;
                break;
            }
        for (size_t k = 1; k < key.size(); ++k) {
            if (key[k] != query[q])
                continue;
            // A character either directly follows the previous match or opens a later word. For
            // "fb" in "foo-bar", f is at 0, and b at 4 is a word start above the lowest place 0,
            // so it matches.
            if (in[k - 1] || (peer_is_word_start(key, k) && lowest < k))
                next[k] = 1, any = true;
        }
        if (!any)
            return false;
        // The finished round becomes the base of the next; the other buffer holds old marks and is
        // cleared when that round begins.
        in.swap(next);
    }
    return true;
}

// A static inside the function is built on first use, so an install that runs during another
// file's static initialisation already finds it.
platform::Installed<RolePresetSource>& role_preset_source()
{
    static platform::Installed<RolePresetSource> source;
    return source;
}

// Skips lines of nothing but white space and returns a view into the given text, so that text must
// outlive the result. Leading spaces of the line found are kept; a text without such a line gives
// an empty view.
std::string_view role_first_nonempty_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Lines may end in "\r\n"; the search for '\n' leaves the '\r' behind, and it would
        // otherwise show up in the menu's row.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!text::trim_unicode_white_space(line).empty())
            return line;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return {};
}

bool filter_found(std::string_view haystack, std::string_view needle) { return text::recall_search(haystack, needle).has_value(); }

} // namespace

// ---- peers ----

std::optional<PeerToken> peer_token_parse(std::string_view text, size_t cursor)
{
    // A cursor beyond the text is pulled back to its end, as the offsets and substr calls below
    // rely on it lying inside.
    cursor = std::min(cursor, text.size());
    if (text::trim_unicode_white_space_start(text).starts_with('!'))
        return std::nullopt;

    // The target is read between the command word and the cursor, on one-line texts. The test for
    // a cursor of at least 5 keeps cursor - 5 from wrapping around.
    if (text.find('\n') == std::string_view::npos && cursor >= 5 && text.starts_with("/send") && filter_white_at(text, 5)) {
        const std::string_view rest = text::trim_unicode_white_space_start(text.substr(5, cursor - 5));
        if (rest.empty())
            return PeerToken{PeerTokenKind::SendTarget, {}, cursor};
        // With "/send ab" and the cursor at 8, the query is "ab" at offset 6. Once white space
        // follows the target, or when it begins with '$', the text goes on to the mention rules
        // below.
        if (!filter_holds_white_space(rest) && !rest.starts_with('$'))
            return PeerToken{PeerTokenKind::SendTarget, rest, cursor - rest.size()};
    }

    // After "/goal limit " a '$' opens no peer mention, so "/goal limit $a" leaves the menu to
    // others. Other "/goal" texts may still mention peers.
    if (text.starts_with("/goal") && filter_white_at(text, 5) && cursor > 5) {
        const std::string_view rest = text::trim_unicode_white_space_start(text.substr(5, cursor - 5));
        if (rest.starts_with("limit") && filter_white_at(rest, 5))
            return std::nullopt;
    }

    const size_t word_start = input_word_start(text, cursor, BackslashEscapes::No);
    const std::string_view word = text.substr(word_start, cursor - word_start);
    if (word.empty() || word.front() != '$')
        return std::nullopt;
    const std::string_view query = word.substr(1);
    // "$5" and "$$" are not mentions, while a lone "$" is one with an empty query, which lists
    // every candidate.
    if (!query.empty() && (query.front() == '$' || (query.front() >= '0' && query.front() <= '9')))
        return std::nullopt;
    if (query.find('$') != std::string_view::npos)
        return std::nullopt;
    return PeerToken{PeerTokenKind::Mention, query, word_start};
}

// The tests run from the best tier to the weakest, and the first hit decides. For the key
// "foo-bar", "foo" gives 1, "fb" 2, "oo" 3 and "or" 4.
std::optional<uint8_t> peer_match_tier(std::string_view key, std::string_view query)
{
    if (query.empty() || query == key)
        return 0;
    if (key.starts_with(query))
        return 1;
    const std::u32string k = peer_code_points(key);
    const std::u32string q = peer_code_points(query);
    if (word_starts_match(k, q))
        return 2;
    if (key.find(query) != std::string_view::npos)
        return 3;
    // Taking the earliest place for each character is enough here: it leaves the longest rest of
    // the key for the characters still to come.
    size_t at = 0;
    for (char32_t c : q) {
        while (at < k.size() && k[at] != c)
            ++at;
        if (at == k.size())
            return std::nullopt;
        ++at;
    }
    return 4;
}

// A false answer comes before any change to the menu, so the caller can try another list. The rows
// hold indexes into peer_candidates, not the candidates themselves.
bool peer_filter_update(app::CommandMenu& menu, std::string_view text, size_t cursor)
{
    const std::optional<PeerToken> token = peer_token_parse(text, cursor);
    if (!token || menu.peer_candidates.empty())
        return false;
    menu_store_text(menu, text);
    const app::MenuKind kind =
        token->kind == PeerTokenKind::Mention ? app::MenuKind::PeerMention : app::MenuKind::SendTarget;
    // The selected candidate is remembered by its index before the rows are cleared, because its
    // row number may change with the new query. A selection from another kind of menu means
    // nothing here and is dropped.
    std::optional<uint32_t> kept;
    if (menu.kind == kind && menu.selected_row < menu.rows.size())
        kept = menu.rows[menu.selected_row];

    menu.kind = kind;
    menu.rows.clear();
    menu.peer_query = text::unicode_lowercase(token->query);
    std::vector<std::optional<uint8_t>> tiers(menu.peer_candidates.size());
    for (size_t i = 0; i < menu.peer_candidates.size(); ++i)
        tiers[i] = peer_match_tier(menu.peer_candidates[i].key, menu.peer_query);
    // One pass per tier sorts by tier and keeps the candidates' own order within it. Tiers of 3,
    // none, 1, 3 give the rows 2, 0, 3; a candidate without a tier equals none of the numbers and
    // stays out.
    for (uint8_t tier = 0; tier <= 4; ++tier)
        for (size_t i = 0; i < tiers.size(); ++i)
            if (tiers[i] == tier)
                menu.rows.push_back(uint32_t(i));

    size_t select = 0;
    // The selection follows its candidate while that one still belongs to the best tier shown;
    // otherwise it goes to the first row, so a better match takes over as the person types. The
    // bound guards against an index beyond the present candidates.
    if (kept && *kept < tiers.size() && !menu.rows.empty() && tiers[*kept] == tiers[menu.rows.front()]) {
        const auto at = std::find(menu.rows.begin(), menu.rows.end(), *kept);
        select = size_t(at - menu.rows.begin());
    }
    menu_select(menu, select);
    return true;
}

void command_menu_set_peers(app::CommandMenu& menu, std::vector<app::PeerCandidate> candidates,
                            std::vector<app::MenuRowText> rows)
{
    menu.peer_candidates = std::move(candidates);
    menu.peer_rows = std::move(rows);
    // The rows are indexes into the list just replaced and could now point at other peers or past
    // its end, so they go before anything reads them.
    if (menu.kind == app::MenuKind::PeerMention || menu.kind == app::MenuKind::SendTarget) {
        menu.rows.clear();
        menu.selected_row = 0;
        menu.first_shown = 0;
    }
}

// ---- role presets ----

std::optional<RolePresetToken> role_preset_token_parse(std::string_view text, size_t cursor)
{
    cursor = std::min(cursor, text.size());
    // Text after the cursor has no say: the white space after each word must already stand before
    // it.
    const std::string_view head = text.substr(0, cursor);
    std::string_view rest = text::trim_unicode_white_space_start(head);
    if (!rest.starts_with("/role") || !filter_white_at(rest, 5))
        return std::nullopt;
    rest = text::trim_unicode_white_space_start(rest.substr(5));
    if (!rest.starts_with("--preset") || !filter_white_at(rest, 8))
        return std::nullopt;
    rest = text::trim_unicode_white_space_start(rest.substr(8));
    // White space after the slug ends the completion, as the preset's name is then finished.
    if (filter_holds_white_space(rest))
        return std::nullopt;
    // For "/role --preset ab" with the cursor at 17 the slug is "ab" at offset 15; without the
    // "ab" it is empty at the same offset.
    return RolePresetToken{rest, cursor - rest.size()};
}

void role_presets_source_install(RolePresetSource source) { role_preset_source().set(std::move(source)); }

Result<std::vector<BuiltinRolePreset>> role_presets_load()
{
    // The call runs on a copy of its own, so another loader installed meanwhile does not replace
    // it halfway.
    const RolePresetSource source = role_preset_source().get();
    if (!source)
        return std::unexpected(Error::not_available("role presets"));
    return source();
}

// role_entries and role_rows are filled side by side, so one index names the same preset in both.
// Entries carry the lines of both languages for the search; a row carries the one to show, chosen
// by the language at the time of filling.
void role_menu_entries_fill(app::CommandMenu& menu)
{
    menu.role_entries.clear();
    menu.role_rows.clear();
    const bool russian = state::lang_translates_now();
    // A failed load is passed over in silence, and the personal presets below are still listed.
    if (Result<std::vector<BuiltinRolePreset>> builtins = role_presets_load()) {
        for (const BuiltinRolePreset& preset : *builtins) {
            const std::string english(role_first_nonempty_line(preset.description_english));
            const std::string russian_line(role_first_nonempty_line(preset.description_russian));
            menu.role_entries.push_back({preset.slug, english, russian_line});
            menu.role_rows.push_back({preset.slug, russian ? russian_line : english});
        }
    }
    // A personal preset has one text, so its first line stands for both languages.
    for (const app::PersonalPreset& preset : menu.personal_presets) {
        const std::string line(role_first_nonempty_line(preset.text));
        menu.role_entries.push_back({preset.name, line, line});
        menu.role_rows.push_back({preset.name, line});
    }
    if (menu.kind == app::MenuKind::RolePreset) {
        menu.rows.clear();
        menu.selected_row = 0;
        menu.first_shown = 0;
    }
}

bool role_preset_filter_update(app::CommandMenu& menu, std::string_view text, size_t cursor)
{
    const std::optional<RolePresetToken> token = role_preset_token_parse(text, cursor);
    if (!token)
        return false;
    // The lists are built on first need; if they come out empty, the next update tries again.
    if (menu.role_entries.empty())
        role_menu_entries_fill(menu);
    menu_store_text(menu, text);
    std::optional<uint32_t> kept;
    if (menu.kind == app::MenuKind::RolePreset && menu.selected_row < menu.rows.size())
        kept = menu.rows[menu.selected_row];
    menu.kind = app::MenuKind::RolePreset;
    menu.rows.clear();

    const std::string_view q = text::trim_unicode_white_space(token->slug);
    // Entries and rows are read by the same index, so the shorter list sets the bound.
    const size_t count = std::min(menu.role_entries.size(), menu.role_rows.size());
    if (q.empty()) {
        for (size_t i = 0; i < count; ++i)
            menu.rows.push_back(uint32_t(i));
    } else {
        // Slugs that match from their first character come first, in list order. The marks keep
        // the second pass from listing them again.
        std::vector<char> first_pass(count, 0);
        for (size_t i = 0; i < count; ++i) {
            const std::optional<text::RecallMatch> at = text::recall_search(menu.role_entries[i].slug, q);
            if (at && at->start == 0) {
                menu.rows.push_back(uint32_t(i));
                first_pass[i] = 1;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            if (first_pass[i])
                continue;
            const app::RolePresetEntry& entry = menu.role_entries[i];
            // Both languages are searched whichever is shown, so a word in the other language
            // finds the preset too.
            if (filter_found(entry.slug, q) || filter_found(entry.line_english, q) || filter_found(entry.line_russian, q))
                menu.rows.push_back(uint32_t(i));
        }
    }
    size_t select = 0;
    // Unlike the peers' selection, this one stays on its preset wherever that now stands in the
    // list, and falls to the first row when the preset is gone.
    if (kept)
        if (const auto at = std::find(menu.rows.begin(), menu.rows.end(), *kept); at != menu.rows.end())
            select = size_t(at - menu.rows.begin());
    menu_select(menu, select);
    return true;
}

// ---- sessions ----

bool session_filter_update(app::CommandMenu& menu, std::string_view text)
{
    constexpr std::string_view TRIGGER = "/resume ";
    // Without sessions the answer is false and the menu is left as it was.
    const size_t count = std::min(menu.session_rows.size(), menu.session_records.size());
    if (!text.starts_with(TRIGGER) || count == 0)
        return false;
    menu_store_text(menu, text);
    std::optional<uint32_t> kept;
    if (menu.kind == app::MenuKind::Session && menu.selected_row < menu.rows.size())
        kept = menu.rows[menu.selected_row];
    menu.kind = app::MenuKind::Session;
    menu.rows.clear();

    std::vector<std::string_view> words;
    const std::string_view rest = text.substr(TRIGGER.size());
    size_t word_start = 0;
    // The loop runs one step past the last byte, where the end counts as white space and closes
    // the last word. "ab  c" gives "ab" and "c": between the two spaces pos equals word_start, so
    // no empty word is added.
    for (size_t pos = 0; pos <= rest.size();) {
        const bool end = pos == rest.size();
        const text::Utf8Step step = end ? text::Utf8Step{0, 1, true} : text::utf8_decode_at(rest, pos);
        if (end || text::is_unicode_white_space(step.code_point)) {
            if (pos > word_start)
                words.push_back(rest.substr(word_start, pos - word_start));
            word_start = pos + step.length;
        }
        pos += step.length;
    }

    for (size_t i = 0; i < count; ++i) {
        const app::MenuRowText& row = menu.session_rows[i];
        const app::SessionMenuRecord& record = menu.session_records[i];
        // Each word must be found, but the words may lie in different fields: one in the name,
        // another in the preview. With no words typed the condition holds for every session, and
        // the whole list shows.
        const bool every = std::all_of(words.begin(), words.end(), [&](std::string_view word) {
            return filter_found(row.name, word) || filter_found(row.detail, word) || filter_found(record.id, word) ||
                   filter_found(record.name, word) || filter_found(record.preview_first, word);
        });
        if (every)
            menu.rows.push_back(uint32_t(i));
    }
    size_t select = 0;
    if (kept)
        if (const auto at = std::find(menu.rows.begin(), menu.rows.end(), *kept); at != menu.rows.end())
            select = size_t(at - menu.rows.begin());
    menu_select(menu, select);
    return true;
}

} // namespace quarnel::keys
