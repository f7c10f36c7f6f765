// keys/commands/role_command.cpp: `/role`, the role staged for the next turn and the session
// role window.
#include "keys/commands/role_command.h"

#include "agent/roles/role_files.h"
#include "agent/roles/role_presets.h"
#include "app/notices.h"
#include "keys/grey_tail.h"
#include "keys/slash_dispatch.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "transcript/sheet_content.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

constexpr uint64_t ROLE_NAME_COLUMNS = 60;

// The role the window shows: the staged one while changes wait, else the one in effect.
const std::optional<std::string>& role_shown(const app::AppState& state)
{
    const app::RoleRecord& role = state.role_state;
    return role.drafts_pending > 0 ? role.draft_request : role.role_text;
}

bool role_window_open(const app::AppState& state)
{
    return state.sheet_view.open && state.sheet_view.kind == static_cast<uint8_t>(app::SheetKind::SessionRole);
}

// The worker answers with an empty text for no role.
std::optional<std::string> role_or_none(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

std::string role_name(std::string_view role)
{
    std::string_view first = role.substr(0, role.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    std::string safe;
    text::push_sanitized_text(first, safe);
    std::string name;
    render::push_text_ellipsized(name, safe, ROLE_NAME_COLUMNS);
    return name;
}

std::string roles_window_body(const app::AppState& state)
{
    const app::RoleRecord& role = state.role_state;
    const std::optional<std::string> now = role_or_none(role.role_text);
    std::string body = now ? std::string(state::translate_ui_text("now:")) + "\n" + *now
                           : std::string(state::translate_ui_text("now: ")) + std::string(state::translate_ui_text("none"));
    if (role.drafts_pending > 0) {
        const std::optional<std::string> next = role_or_none(role.draft_request);
        body += "\n\n";
        body += next ? std::string(state::translate_ui_text("next turn:")) + "\n" + *next
                     : std::string(state::translate_ui_text("next turn: ")) +
                           std::string(state::translate_ui_text("none"));
    }
    if (role.draft_job) {
        body += "\n\n";
        body += state::translate_ui_text("draft: ");
        body += state::translate_ui_text(role.draft_job->worker_held ? "being drafted"
                                         : role.draft_job->error      ? "failed"
                                                                      : "ready for review");
    }
    return body;
}

std::string roles_window_keys_line(const app::AppState& state)
{
    const app::RoleRecord& role = state.role_state;
    std::string line(state::translate_ui_text("p templates"));
    if (role_or_none(role_shown(state)))
        line += state::translate_ui_text(" \xC2\xB7 e edit \xC2\xB7 c clear");
    if (role.drafts_pending == 0 && role_or_none(role.previous_role_text))
        line += state::translate_ui_text(" \xC2\xB7 b back");
    if (role.draft_job)
        line += state::translate_ui_text(" \xC2\xB7 r draft");
    line += state::translate_ui_text(" \xC2\xB7 Esc close");
    return line;
}

// The first word and the rest after its one white-space character; the rest of the bare word is
// empty.
std::pair<std::string_view, std::string_view> role_first_word(std::string_view argument)
{
    for (size_t pos = 0; pos < argument.size();) {
        const text::Utf8Step step = text::utf8_decode_at(argument, pos);
        if (text::is_unicode_white_space(step.code_point))
            return {argument.substr(0, pos), argument.substr(pos + step.length)};
        pos += step.length == 0 ? 1 : step.length;
    }
    return {argument, {}};
}

// Theme roles of the list's lines: body, selected row, notes.
constexpr uint8_t CHOICE_PLAIN = 0;
constexpr uint8_t CHOICE_SELECTED = 3;
constexpr uint8_t CHOICE_DIM = 6;
// Recent roles shown above the templates outside history mode.
constexpr size_t CHOICE_RECENT_ABOVE = 5;

bool choices_window_open(const app::AppState& state)
{
    return state.sheet_view.open && state.sheet_view.kind == static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent);
}

bool russian_ui()
{
    return state::lang_translates_now();
}

// The built-in templates in their order, in the UI language.
std::vector<app::RoleChoice> builtin_choices()
{
    agent::role_presets_ensure_loaded();
    std::vector<app::RoleChoice> rows;
    const agent::RoleLanguage language = russian_ui() ? agent::RoleLanguage::Russian : agent::RoleLanguage::English;
    for (const agent::RolePreset& preset : agent::role_presets())
        rows.push_back({preset.slug, "built-in", agent::role_preset_text(preset, language)});
    return rows;
}

app::RoleChoice choice_of(session::RoleListText&& row)
{
    std::string text = russian_ui() && !row.russian.empty() ? std::move(row.russian) : std::move(row.english);
    return {std::move(row.name), std::move(row.tag), std::move(text)};
}

void choices_render(app::AppState& state)
{
    app::RoleChoiceList& list = state.role_windows.choices;
    app::SheetState& sheet = state.sheet_view;
    const bool keep = choices_window_open(state);
    const uint64_t first = sheet.first_row;
    if (!list.rows.empty() && list.selected >= list.rows.size())
        list.selected = list.rows.size() - 1;
    std::string title(state::translate_ui_text(list.history ? "recent roles" : "role templates"));
    if (!list.rows.empty())
        title += " \xC2\xB7 " + std::to_string(list.selected + 1) + "/" + std::to_string(list.rows.size());
    transcript::sheet_open(sheet, app::SheetKind::RoleTemplateRecent, title, "");
    sheet.entries.clear();
    if (list.loading)
        sheet.entries.push_back(
            {std::string(state::translate_ui_text(
                 "Loading custom role files (.quarnel/roles/, ~/.config/quarnel/roles/)\xE2\x80\xA6")),
             CHOICE_DIM});
    for (size_t i = 0; i < list.rows.size(); ++i) {
        const app::RoleChoice& row = list.rows[i];
        std::string line = i == list.selected ? "\xE2\x80\xBA " : "  ";
        line += i < 10 ? std::to_string((i + 1) % 10) + "  " : "   ";
        std::string name;
        text::push_sanitized_text(row.name.empty() ? std::string(state::translate_ui_text("recent role")) : row.name,
                                  name);
        line += name + " [" + std::string(state::translate_ui_text(row.tag)) + "]  ";
        line += role_name(agent::first_nonempty_line(row.text));
        sheet.entries.push_back({std::move(line), i == list.selected ? CHOICE_SELECTED : CHOICE_PLAIN});
    }
    if (list.rows.empty() && !list.loading)
        sheet.entries.push_back({std::string(state::translate_ui_text("no recent roles yet")), CHOICE_DIM});
    sheet.hint = state::translate_ui_text("\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 Enter preview \xC2\xB7 1-9,0 quick "
                                          "\xC2\xB7 Esc close");
    sheet.key_line = transcript::sheet_footer_text(sheet);
    sheet.show_selected = !list.rows.empty();
    sheet.selected_entry = list.selected + (list.loading ? 1 : 0);
    if (keep)
        sheet.first_row = first;
}

// The row shown whole; Enter there stages it for the next turn.
KeyOutcome choice_preview(app::AppState& state, size_t index)
{
    const app::RoleChoiceList& list = state.role_windows.choices;
    if (index >= list.rows.size())
        return outcome(OUTCOME_REDRAW);
    const app::RoleChoice& row = list.rows[index];
    std::string name;
    text::push_sanitized_text(row.name.empty() ? std::string(state::translate_ui_text("recent role")) : row.name, name);
    state.role_windows.template_preview = row.text;
    app::SheetState& sheet = state.sheet_view;
    transcript::sheet_open(sheet, app::SheetKind::RoleTemplate,
                           name + " \xC2\xB7 [" + std::string(state::translate_ui_text(row.tag)) + "]", row.text);
    sheet.hint = state::translate_ui_text("Enter assigns it from the next turn \xC2\xB7 Esc close");
    sheet.key_line = transcript::sheet_footer_text(sheet);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome choices_key(app::AppState& state, const console::KeyEvent& key)
{
    app::RoleChoiceList& list = state.role_windows.choices;
    if (key.mods != console::MOD_NONE)
        return outcome(OUTCOME_NOT_HANDLED);
    switch (key.code.tag()) {
    case console::KeyTag::Up:
        if (list.selected > 0)
            --list.selected;
        choices_render(state);
        return outcome(OUTCOME_REDRAW);
    case console::KeyTag::Down:
        if (list.selected + 1 < list.rows.size())
            ++list.selected;
        choices_render(state);
        return outcome(OUTCOME_REDRAW);
    case console::KeyTag::Enter:
        return choice_preview(state, list.selected);
    case console::KeyTag::Char: {
        const char32_t c = key.code.ch();
        if (c < U'0' || c > U'9')
            return outcome(OUTCOME_NOT_HANDLED);
        const size_t index = c == U'0' ? 9 : size_t(c - U'1');
        if (index >= list.rows.size())
            return outcome(OUTCOME_REDRAW);
        list.selected = index;
        return choice_preview(state, index);
    }
    default:
        return outcome(OUTCOME_NOT_HANDLED);
    }
}

KeyOutcome role_not_built(app::AppState& state, std::string_view what)
{
    app::app_push_notice_plain(state, state::translate_filled("{} is not available yet", {state::translate_ui_text(what)}));
    return outcome(OUTCOME_REDRAW);
}

} // namespace

std::optional<std::string_view> role_command_argument(std::string_view line)
{
    const std::optional<std::string_view> rest = role_command_rest(line);
    if (!rest || rest->empty())
        return rest;
    return rest->substr(text::utf8_decode_at(*rest, 0).length);
}

bool role_text_plain(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (!step.valid || (step.code_point != '\n' && text::code_point_is_terminal_unsafe(step.code_point)))
            return false;
        pos += step.length;
    }
    return true;
}

std::optional<KeyOutcome> role_command_run(app::AppState& state, std::string_view line)
{
    const std::optional<std::string_view> argument = role_command_argument(line);
    if (!argument)
        return std::nullopt;
    if (!role_text_plain(*argument))
        return slash_reply(state, ROLE_CHARS_REFUSED);
    const std::string_view trimmed = text::trim_unicode_white_space(*argument);
    if (trimmed.empty()) {
        // The window answers by itself: no line in the transcript.
        state.slash.command_echo.reset();
        roles_window_show(state);
        return outcome(OUTCOME_REDRAW);
    }
    const auto [word, rest] = role_first_word(trimmed);
    const std::string_view bare = text::trim_unicode_white_space(rest);
    if (word == "-" && bare.empty())
        return role_switch_back(state);
    if (word == "--" && !bare.empty())
        return role_stage(state, std::string(rest));
    if (word == "--prev" && bare.empty())
        return role_switch_back(state);
    if (word == "--clear" && bare.empty())
        return role_stage(state, std::nullopt);
    if (word == "--preset") {
        if (bare.empty()) {
            app::app_push_notice_plain(state, state::translate_ui_text(ROLE_SLUG_MISSING));
            return outcome(OUTCOME_REDRAW);
        }
        if (!agent::role_slug_is_valid(bare)) {
            app::app_push_notice_plain(state, state::translate_ui_text(ROLE_SLUG_INVALID));
            return outcome(OUTCOME_REDRAW);
        }
        agent::role_presets_ensure_loaded();
        if (const agent::RolePreset* preset = agent::role_preset_by_slug(bare)) {
            // A built-in template is shown whole; Enter stages it for the next turn.
            const std::string& text = agent::role_preset_text(
                *preset, state::lang_translates_now() ? agent::RoleLanguage::Russian : agent::RoleLanguage::English);
            state.slash.command_echo.reset();
            state.role_windows.template_preview = text;
            app::SheetState& sheet = state.sheet_view;
            transcript::sheet_open(sheet, app::SheetKind::RoleTemplate,
                                   std::string(state::translate_ui_text("role template \xC2\xB7 ")) + preset->slug, text);
            sheet.hint = state::translate_ui_text("Enter assigns it from the next turn \xC2\xB7 Esc close");
            sheet.key_line = transcript::sheet_footer_text(sheet);
            return outcome(OUTCOME_REDRAW);
        }
        // The person's own role files are not listed by this window yet.
        return role_not_built(state, "the role template window");
    }
    if ((word == "--presets" || word == "--history") && bare.empty()) {
        state.slash.command_echo.reset();
        return role_choices_open(state, word == "--history");
    }
    if (word == "--review" && bare.empty())
        return role_not_built(state, "the role draft review");
    if (word.starts_with("--"))
        return slash_reply(state, ROLE_USAGE);
    // `/role TEXT` and `/role - TEXT`: the model drafts duties for review.
    return role_not_built(state, "drafting a role (`/role -- TEXT` assigns it as typed)");
}

KeyOutcome role_choices_open(app::AppState& state, bool history)
{
    app::RoleChoiceList& list = state.role_windows.choices;
    ++list.generation;
    list.history = history;
    list.loading = true;
    list.selected = 0;
    // The templates are there at once; the recent roles and role files follow from the worker.
    list.rows = history ? std::vector<app::RoleChoice>{} : builtin_choices();
    state.sheet_view.open = false;
    choices_render(state);
    KeyOutcome out = outcome(OUTCOME_ROLE_STAGE);
    out.numbers.push_back(int64_t(list.generation));
    return out;
}

void role_choices_loaded(app::AppState& state, session::AppEventRolePresetsLoaded&& loaded)
{
    app::RoleChoiceList& list = state.role_windows.choices;
    if (loaded.generation != list.generation)
        return;
    list.loading = false;
    std::vector<app::RoleChoice> rows;
    for (session::RoleListText& row : loaded.recent) {
        if (!list.history && rows.size() == CHOICE_RECENT_ABOVE)
            break;
        rows.push_back(choice_of(std::move(row)));
    }
    if (!list.history) {
        for (app::RoleChoice& row : builtin_choices())
            rows.push_back(std::move(row));
        for (session::RoleListText& row : loaded.files)
            rows.push_back(choice_of(std::move(row)));
    }
    list.rows = std::move(rows);
    if (choices_window_open(state))
        choices_render(state);
}

KeyOutcome role_stage(app::AppState& state, std::optional<std::string> role)
{
    app::RoleRecord& record = state.role_state;
    // A draft is dropped by any other way of choosing a role.
    record.draft_job.reset();
    if (record.drafts_pending == 0)
        record.draft_text = record.role_text;
    record.draft_request = role;
    ++record.drafts_pending;
    std::string notice = role ? std::string(state::translate_ui_text("role: ")) + role_name(*role) +
                                    std::string(state::translate_ui_text(" \xE2\x80\x94 from the next turn"))
                              : std::string(state::translate_ui_text(ROLE_CLEARED_NEXT));
    state.slash.command_echo.reset();
    app::app_push_notice_plain(state, notice);
    if (role_window_open(state))
        roles_window_show(state);
    KeyOutcome out = outcome(OUTCOME_ROLE_STAGE);
    if (role)
        out.texts.push_back(std::move(*role));
    return out;
}

KeyOutcome role_switch_back(app::AppState& state)
{
    const app::RoleRecord& record = state.role_state;
    if (record.drafts_pending > 0)
        return role_stage(state, role_or_none(record.draft_text));
    // The record keeps no difference between "nothing to go back to" and "no role before":
    // an empty previous text is the latter only once a change was applied.
    if (!record.previous_role_text)
        return slash_reply(state, ROLE_NO_PREVIOUS);
    return role_stage(state, role_or_none(record.previous_role_text));
}

void roles_window_show(app::AppState& state)
{
    app::SheetState& sheet = state.sheet_view;
    const bool keep = role_window_open(state);
    const uint64_t first = sheet.first_row;
    transcript::sheet_open(sheet, app::SheetKind::SessionRole, transcript::sheet_kind_title(app::SheetKind::SessionRole),
                           roles_window_body(state));
    sheet.hint = roles_window_keys_line(state);
    sheet.key_line = transcript::sheet_footer_text(sheet);
    if (keep)
        sheet.first_row = first;
}

KeyOutcome roles_window_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SheetState& sheet = state.sheet_view;
    if (sheet.open && sheet.kind == static_cast<uint8_t>(app::SheetKind::RoleTemplate) &&
        state.role_windows.template_preview && !sheet.find_typing && key.is_plain(console::KeyTag::Enter)) {
        std::string text = std::move(*state.role_windows.template_preview);
        state.role_windows.template_preview.reset();
        sheet.open = false;
        return role_stage(state, std::move(text));
    }
    if (choices_window_open(state) && !state.sheet_view.find_typing)
        return choices_key(state, key);
    if (!role_window_open(state) || state.sheet_view.find_typing || key.mods != console::MOD_NONE ||
        key.code.tag() != console::KeyTag::Char)
        return outcome(OUTCOME_NOT_HANDLED);
    const app::RoleRecord& record = state.role_state;
    switch (key.code.ch()) {
    case 'c':
        if (!role_or_none(role_shown(state)))
            return outcome(OUTCOME_REDRAW);
        return role_stage(state, std::nullopt);
    case 'b':
        if (!record.previous_role_text && record.drafts_pending == 0)
            return outcome(OUTCOME_REDRAW);
        state.sheet_view.open = false;
        return role_switch_back(state);
    case 'p':
        return role_choices_open(state, false);
    case 'e':
    case 'r':
        return role_not_built(state, key.code.ch() == 'r' ? "the role draft review" : "the role template window");
    default:
        return outcome(OUTCOME_NOT_HANDLED);
    }
}

} // namespace quarnel::keys
