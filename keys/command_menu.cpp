// keys/command_menu.cpp: the completion menu's update order, command list and argument hints.
#include "keys/command_menu.h"
#include "app/app_state.h"

#include <algorithm>

#include "app/command_table.h"
#include "keys/menu_filters.h"
#include "keys/path_completion.h"
#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {

namespace {

// Stands before a skill's own name in the menu, which keeps skills apart from commands of the same
// name.
constexpr std::string_view SKILL_PREFIX = "skill:";

// The length of the white-space character at pos, or 0 when there is none.
size_t menu_white_length(std::string_view text, size_t pos)
{
    // A position at the end gives 0, so callers may pass the result of menu_first_white without
    // checking that a blank was found.
    if (pos >= text.size())
        return 0;
    // The length is in bytes and can exceed 1: the ideographic space U+3000 takes three.
    const text::Utf8Step step = text::utf8_decode_at(text, pos);
    return text::is_unicode_white_space(step.code_point) ? step.length : 0;
}

// The offset of the first white-space character, or the text's size.
size_t menu_first_white(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        if (menu_white_length(text, pos) > 0)
            return pos;
        pos += text::utf8_decode_at(text, pos).length;
    }
    return text.size();
}

// The match of one entry against a typed word whose ASCII letters are folded already, over the
// entry's folded texts, so that no key folds every entry again. Tier 0: the name begins with
// the word; 1: an alias (or a skill's own name) does; 2: the name holds it (3 letters or more;
// "skill:" words match skills only); 3: the help holds it.
std::optional<uint8_t> folded_match_tier(size_t index, const app::MenuEntry& fold, std::string_view word)
{
    // An empty word begins each name, so a lone "/" lists all entries at tier 0, in their stored
    // order.
    if (fold.name.starts_with(word))
        return 0;
    // The index test keeps built-ins out, whatever their names look like.
    const bool skill = index >= app::BUILTIN_COMMAND_COUNT && fold.name.starts_with(SKILL_PREFIX);
    // The part after the prefix is looked for inside the skill's name: "skill:iew" finds
    // "skill:review" at tier 2, while "skill:ie" is too short. Aliases and help texts are not
    // tried for such a word.
    if (word.starts_with(SKILL_PREFIX)) {
        const std::string_view r = word.substr(SKILL_PREFIX.size());
        if (skill && r.size() >= 3 && fold.name.find(r, SKILL_PREFIX.size()) != std::string::npos)
            return 2;
        return std::nullopt;
    }
    if (index < app::BUILTIN_COMMAND_COUNT) {
        // Aliases are not among the folded texts, so they are compared without regard to case
        // here.
        for (std::string_view alias : app::builtin_command_aliases(index))
            if (text::ascii_starts_with_nocase(alias, word))
                return 1;
    } else if (skill && std::string_view(fold.name).substr(SKILL_PREFIX.size()).starts_with(word)) {
        // Typing "rev" finds "skill:review" without its prefix, one tier below names that begin
        // with the word.
        return 1;
    }
    // A word under three bytes matches beginnings only; inside names and help texts it would hit
    // almost everything.
    if (word.size() < 3)
        return std::nullopt;
    if (fold.name.find(word) != std::string::npos)
        return 2;
    if (fold.help.find(word) != std::string::npos)
        return 3;
    return std::nullopt;
}

// The folded texts run parallel to the entries, and only the counts are compared. Code that
// changes an entry's name or help, or swaps entries for as many others, must clear entry_folds
// itself, or matching would go on with the old texts.
void entry_folds_ensure(app::CommandMenu& menu)
{
    if (menu.entry_folds.size() == menu.entries.size())
        return;
    menu.entry_folds.clear();
    menu.entry_folds.reserve(menu.entries.size());
    for (const app::MenuEntry& entry : menu.entries)
        menu.entry_folds.push_back({text::ascii_lower(entry.name), text::ascii_lower(entry.help)});
}

void command_list_update(app::CommandMenu& menu, std::string_view word)
{
    // The order matters: entries are filled first, then folded, and the match below reads both by
    // the same index.
    command_menu_entries_ensure(menu);
    entry_folds_ensure(menu);
    std::optional<uint32_t> kept;
    // The entry's index is kept, not its row, because the rows are laid out anew. It is read
    // before the kind and rows change, and only from a command list, since argument rows hold
    // indexes into arg_rows instead.
    if (menu.kind == app::MenuKind::Command && menu.selected_row < menu.rows.size())
        kept = menu.rows[menu.selected_row];
    menu.kind = app::MenuKind::Command;
    menu.rows.clear();

    // One pass computes every tier; the rows are then laid out tier by tier.
    const std::string folded_word = text::ascii_lower(word);
    // The buffer keeps its memory between keys; assign resets each value to 0xFF, which stands for
    // no match beside the tiers 0 to 3.
    thread_local std::vector<uint8_t> tiers;
    tiers.assign(menu.entries.size(), 0xFF);
    bool tier_used[4] = {};
    for (size_t i = 0; i < menu.entries.size(); ++i)
        if (const std::optional<uint8_t> tier = folded_match_tier(i, menu.entry_folds[i], folded_word)) {
            tiers[i] = *tier;
            tier_used[*tier] = true;
        }
    // Within a tier the entries keep their stored order: tiers 2, 0, none, 0 give the rows 1, 3,
    // 0.
    for (uint8_t tier = 0; tier < 4; ++tier)
        if (tier_used[tier])
            for (size_t i = 0; i < tiers.size(); ++i)
                if (tiers[i] == tier)
                    menu.rows.push_back(uint32_t(i));

    size_t select = 0;
    // The selection follows its entry only while that entry is in the best tier found; otherwise
    // the top row is taken. With rows 1, 3, 0 at tiers 0, 0, 2, a kept entry 3 stays selected at
    // row 1, but a kept entry 0 gives way to row 0. The size test covers a list that has shrunk,
    // and the equal tier ensures that the search finds the entry.
    if (kept && *kept < tiers.size() && !menu.rows.empty() && tiers[*kept] == tiers[menu.rows.front()]) {
        const auto at = std::find(menu.rows.begin(), menu.rows.end(), *kept);
        select = size_t(at - menu.rows.begin());
    }
    menu_select(menu, select);
}

// Lists one level of hints [range) whose literals begin with the prefix; placeholders only when
// the prefix is empty or no literal of the level begins with it.
template <class HintAt, class RowOf>
void list_hint_level(app::CommandMenu& menu, app::ArgHintRange range, std::string_view prefix, HintAt hint_at,
                     RowOf row_of)
{
    // A first pass is needed because a placeholder may stand before the literal that decides
    // whether it is listed.
    bool literal_matched = false;
    for (uint16_t k = range.begin; k < range.end; ++k) {
        const std::string_view word = hint_at(k).word;
        if (!app::arg_hint_is_placeholder(word) && word.starts_with(prefix))
            literal_matched = true;
    }
    for (uint16_t k = range.begin; k < range.end; ++k) {
        const std::string_view word = hint_at(k).word;
        const bool placeholder = app::arg_hint_is_placeholder(word);
        // With the literals "on" and "off" and one placeholder, "o" lists the two literals, "x"
        // lists the placeholder alone, and an empty prefix lists all three.
        const bool listed = placeholder ? (prefix.empty() || !literal_matched) : word.starts_with(prefix);
        if (!listed)
            continue;
        // The row is the index its hint is about to get, so it must be pushed before arg_rows
        // grows.
        menu.rows.push_back(uint32_t(menu.arg_rows.size()));
        menu.arg_rows.push_back(row_of(uint16_t(k - range.begin)));
    }
}

void argument_list_update(app::CommandMenu& menu, std::string_view word, std::string_view rest)
{
    // Here the row number itself is kept, unlike in the command list; the last line drops it when
    // the new list is shorter.
    std::optional<size_t> kept;
    if (menu.kind == app::MenuKind::Argument)
        kept = menu.selected_row;
    menu.kind = app::MenuKind::Argument;
    menu.rows.clear();
    menu.arg_rows.clear();

    const size_t builtin = app::builtin_command_find(word);
    // A word that finds a built-in under another name, such as an alias, takes that command's
    // hints; other words are looked up as typed.
    const std::string_view resolved = builtin < app::BUILTIN_COMMAND_COUNT ? app::builtin_command_name(builtin) : word;
    const size_t command = app::arg_hint_command_find(resolved);
    if (command < app::ARG_HINT_COMMAND_COUNT) {
        const app::ArgHintRange firsts = app::arg_hint_command_range(command);
        const std::string_view s = text::trim_unicode_white_space_start(rest);
        const size_t split = menu_first_white(s);
        // No blank after the first argument means it is still being typed, so the first level is
        // listed against it.
        if (split == s.size()) {
            list_hint_level(
                menu, firsts, s, [](size_t k) { return app::arg_hint_first(k); },
                [&](uint16_t offset) { return app::ArgHintRow{uint16_t(command), offset, 0}; });
        } else {
            const std::string_view a = s.substr(0, split);
            // For "add fo" the first part is "add" and the rest "fo". For "add " the rest is
            // empty, and the whole second level is listed.
            const std::string_view u = s.substr(split + menu_white_length(s, split));
            // U holds two or more words when white space stands between two non-blank parts.
            const std::string_view u_words = text::trim_unicode_white_space(u);
            // Hints go two levels deep, so a third word leaves the list empty.
            const bool several = menu_first_white(u_words) < u_words.size();
            if (!several) {
                for (uint16_t k = firsts.begin; k < firsts.end; ++k) {
                    // The first argument must equal a hint exactly by now; a mere beginning of one
                    // opens no second level.
                    if (app::arg_hint_first(k).word != a)
                        continue;
                    const app::ArgHintRange seconds = app::arg_hint_first_children(k);
                    const uint16_t first_offset = uint16_t(k - firsts.begin);
                    if (seconds.begin < seconds.end)
                        list_hint_level(
                            menu, seconds, text::trim_unicode_white_space_start(u),
                            [](size_t j) { return app::arg_hint_second(j); },
                            [&](uint16_t offset) {
                                // Both offsets share one number: first argument 2 and second 5
                                // give 2 * 256 + 5 = 517. The pair can be told apart again only
                                // while the second offset stays below 256.
                                return app::ArgHintRow{uint16_t(command), app::ARG_ROW_SECOND_LEVEL,
                                                       uint16_t(first_offset * 256 + offset)};
                            });
                    break;
                }
            }
        }
    }
    menu_select(menu, kept && *kept < menu.rows.size() ? *kept : 0);
}

} // namespace

void menu_select(app::CommandMenu& menu, size_t i)
{
    menu.selected_row = i;
    // The list scrolls just far enough to show the selection as its last row: row 7 in a menu of 5
    // rows gives 3. A height of 0 starts at the top. The index is not checked here, so the caller
    // passes 0 for an empty list.
    menu.first_shown = menu.visible_rows > 0 && i >= menu.visible_rows ? i - menu.visible_rows + 1 : 0;
}

void menu_store_text(app::CommandMenu& menu, std::string_view text)
{
    // A dismissed menu stays dismissed while the text is the same, so a cursor move or a refresh
    // of the sources does not bring it back; the first change of the text does.
    if (menu.last_text != text) {
        menu.last_text.assign(text);
        menu.dismissed = false;
    }
}

std::optional<SlashLine> slash_line_parse(std::string_view text)
{
    // A line break makes the text a message and not a command, even when it begins with a slash.
    if (text.empty() || text.front() != '/' || text.find_first_of("\n\r") != std::string_view::npos)
        return std::nullopt;
    const std::string_view after = text.substr(1);
    const size_t split = menu_first_white(after);
    // No rest differs from an empty one: "/model" is still a command name being typed, "/model "
    // already asks for arguments. Both results are views into the given text and must not outlive
    // it.
    if (split == after.size())
        return SlashLine{after, std::nullopt};
    // One blank is dropped, whatever its length in bytes; further blanks stay in the rest.
    return SlashLine{after.substr(0, split), after.substr(split + menu_white_length(after, split))};
}

void command_menu_entries_ensure(app::CommandMenu& menu)
{
    // The list is built on first need; until then the names handed in wait in the pending lists.
    if (menu.entries_filled)
        return;
    menu.entries.clear();
    menu.entries.reserve(app::BUILTIN_COMMAND_COUNT + menu.pending_templates.size() + menu.pending_extensions.size() +
                         menu.pending_skills.size());
    for (size_t i = 0; i < app::BUILTIN_COMMAND_COUNT; ++i)
        menu.entries.push_back({std::string(app::builtin_command_name(i)), app::builtin_command_help_shown(i)});
    // Set before the two calls below, which would otherwise put the names back into the pending
    // lists and leave the menu without them.
    menu.entries_filled = true;
    menu.entry_folds.clear();
    const std::vector<std::string> templates = std::move(menu.pending_templates);
    const std::vector<std::string> extensions = std::move(menu.pending_extensions);
    const std::vector<app::SkillSource> skills = std::move(menu.pending_skills);
    // A moved-from vector has no promised content, so the pending lists are emptied explicitly.
    menu.pending_templates.clear();
    menu.pending_extensions.clear();
    menu.pending_skills.clear();
    // Templates and extensions go first: that call cuts the list back to the built-ins and would
    // drop skills added before it.
    command_menu_set_templates_and_extensions(menu, templates, extensions);
    command_menu_add_skills(menu, skills);
}

void command_menu_set_templates_and_extensions(app::CommandMenu& menu, std::span<const std::string> templates,
                                               std::span<const std::string> extensions)
{
    if (!menu.entries_filled) {
        menu.pending_templates.assign(templates.begin(), templates.end());
        menu.pending_extensions.assign(extensions.begin(), extensions.end());
        menu.pending_skills.clear(); // the caller hands the skills in again, as after a fill
        return;
    }
    // Skills are cut off too, so whoever calls this adds them again afterwards, as
    // command_menu_sources_refresh does.
    menu.entries.resize(app::BUILTIN_COMMAND_COUNT);
    // Cleared by hand because the new list may happen to have as many entries as the old one,
    // which entry_folds_ensure would take for unchanged.
    menu.entry_folds.clear();
    // A built-in that an earlier extension shadowed gets its own help back.
    const std::string_view extension_help = state::translate_ui_text("extension command");
    for (size_t i = 0; i < app::BUILTIN_COMMAND_COUNT; ++i)
        if (menu.entries[i].help == extension_help)
            menu.entries[i].help = app::builtin_command_help_shown(i);

    const std::string template_help(state::translate_ui_text("prompt template"));
    // A template is left out only when its name is a built-in's own; one that merely finds a
    // built-in under another name gets its entry.
    for (const std::string& name : templates)
        if (app::builtin_command_find(name) >= app::BUILTIN_COMMAND_COUNT ||
            app::builtin_command_name(app::builtin_command_find(name)) != name)
            menu.entries.push_back({name, template_help});
    for (const std::string& name : extensions) {
        if (name == "role")
            continue;
        // An extension with the name of an existing entry takes over that entry's help, so the
        // name is listed once.
        const auto existing = std::find_if(menu.entries.begin(), menu.entries.end(),
                                           [&](const app::MenuEntry& entry) { return entry.name == name; });
        if (existing != menu.entries.end())
            existing->help = std::string(extension_help);
        else
            menu.entries.push_back({name, std::string(extension_help)});
    }
}

void command_menu_add_skills(app::CommandMenu& menu, std::span<const app::SkillSource> skills)
{
    if (!menu.entries_filled) {
        // Appended and not replaced, so several calls before the first fill add up.
        menu.pending_skills.insert(menu.pending_skills.end(), skills.begin(), skills.end());
        return;
    }
    for (const app::SkillSource& skill : skills) {
        // A name that is not a plain token or holds characters unfit for the terminal gets no
        // entry, since the name is both shown and typed.
        if (!state::text_is_plain_token(skill.name) || !text::text_is_terminal_safe(skill.name))
            continue;
        std::string name = std::string(SKILL_PREFIX) + skill.name;
        const bool exists = std::any_of(menu.entries.begin(), menu.entries.end(),
                                        [&](const app::MenuEntry& entry) { return entry.name == name; });
        // Of two skills with one name the first is kept.
        if (exists)
            continue;
        std::string help(state::translate_ui_text("skill"));
        if (skill.description) {
            help += " \u00b7 ";
            // The description is free text, so it is cleaned before it reaches the screen.
            text::push_sanitized_text(*skill.description, help);
        }
        menu.entries.push_back({std::move(name), std::move(help)});
    }
    menu.entry_folds.clear();
}

void command_menu_sources_refresh(app::AppState& state)
{
    app::CommandMenu& menu = *state.command_menu;
    std::vector<std::string> templates;
    templates.reserve(state.slash->prompt_templates.size());
    for (const app::PromptTemplate& entry : state.slash->prompt_templates)
        templates.push_back(entry.name);
    command_menu_set_templates_and_extensions(menu, templates, state.slash->extension_commands);
    // Skills follow the templates and extensions, whose call has just removed them; the update
    // then matches the current input against the new entries.
    command_menu_add_skills(menu, state.slash->skills);
    command_menu_update(state);
}

void command_menu_update(app::AppState& state)
{
    app::CommandMenu& menu = *state.command_menu;
    const std::string_view text = state.input.text;
    // A cursor past the end of the text is pulled back, since the filters below take it as a
    // position in the text.
    const size_t cursor = std::min(state.input.cursor, text.size());

    // The first filter that claims the text ends the update, so their order decides who wins when
    // several could; the command list gets what none of them took.
    if (session_filter_update(menu, text))
        return;
    if (path_completion_update(menu, text, cursor))
        return;
    if (peer_filter_update(menu, text, cursor))
        return;
    if (role_preset_filter_update(menu, text, cursor))
        return;

    menu_store_text(menu, text);
    const std::optional<SlashLine> line = slash_line_parse(text);
    if (!line) {
        // For ordinary text the rows are emptied and the scroll reset, so no old selection is left
        // pointing into a list that is gone.
        menu.rows.clear();
        menu.selected_row = 0;
        menu.first_shown = 0;
        return;
    }
    // The test is for a rest being present and not for its length, so a single blank after the
    // command already switches to its arguments.
    if (!line->rest)
        command_list_update(menu, line->word);
    else
        argument_list_update(menu, line->word, *line->rest);
}

} // namespace quarnel::keys
