// screen/settings_window.cpp: the settings window's frame, rail, titles and rows.
#include "screen/settings_window.h"
#include "screen/account_form_view.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools_write.h"
#include "agent/permissions/checker_domain.h"
#include "app/command_table.h"
#include "app/models/model_groups.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_card.h"
#include "app/models/settings_keys_page.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_usage.h"
#include "app/models/settings_window.h"
#include "app/settings/settings_follow.h"
#include "console/width.h"
#include "platform/wall_clock.h"
#include "screen/settings_card.h"
#include "render/text_fit.h"
#include "render/theme/theme.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

// Draws the whole settings window as styled text lines: the frame, the section rail, the page or
// the composites' grid, the card, the account form's box, and the status and hint lines.
// settings_window_draw fixes the layout once, moves the scroll positions kept in the window state
// so that the selection stays in view, then writes the body line by line. A list row goes through
// settings_row_draw, which picks a function by the row's kind. Those functions write through
// SwCell, which counts the cells left of the row's width. Usage, member checks and grid scrolls
// are settled before drawing, because the row functions read them from the state.
constexpr uint64_t SW_MIN_WIDTH = 32;
// Five of the rows are frame: the top line, the separator, the status, the hint and the bottom.
// Nine rows therefore leave four body lines, and the subtraction of 5 in settings_window_draw
// cannot wrap.
constexpr uint64_t SW_MIN_ROWS = 9;
// With a rail, a body line is the border, these 15 cells, the divider and a blank, so the page
// starts at column 18. Without one it starts at column 2. The cursor columns in
// settings_window_draw are written out as 18 and 2 and must change together with this width.
constexpr uint64_t SW_RAIL_CELL = 15;
constexpr uint64_t SW_ROLE_COLUMN = 14;
constexpr uint64_t SW_MODE_COLUMN = 14;
// Shared by the theme rows and the sidebar choices, so the descriptions of both are padded by the
// same amount.
constexpr uint64_t SW_THEME_COLUMN = 25;
constexpr uint64_t SW_PREFERENCE_COLUMN = 21;
constexpr uint64_t SW_DOMAIN_COLUMN = 17;
// From this window width (the rail left out) the card stands beside the page, its width two
// fifths of it within these bounds.
constexpr uint64_t SW_CARD_FROM = 77;
// At the threshold of 77 two fifths is 30, so this lower bound is met exactly there. The upper
// bound of 50 is reached at 125, and from there all further width goes to the list.
constexpr uint64_t SW_CARD_NARROWEST = 30;
constexpr uint64_t SW_CARD_WIDEST = 50;
constexpr std::string_view SW_BOLD = "\x1b[1m";
constexpr std::string_view SW_RULE = "\u2500";

std::string_view sw_ui(std::string_view english) { return state::translate_ui_text(english); }

// The rule character is several bytes long in UTF-8 but one cell wide, so it is appended once per
// cell. The byte-count append used for spaces would not work for it.
void sw_push_rule(std::string& line, uint64_t cells)
{
    for (uint64_t i = 0; i < cells; ++i)
        line += SW_RULE;
}
void sw_push_spaces(std::string& line, uint64_t cells) { line.append(cells, ' '); }

// One cell of a line: styled pieces cut to what is left of its width. A highlighted cell writes
// the selection style again after every reset, so its background spans the whole cell.
struct SwCell {
    std::string& line;
    const WindowRoles& roles;
    // Cells of the row not written yet. Each writer takes off what it used, while style sequences
    // cost nothing. Row functions lower it for a time to reserve room at the right end and then
    // set it back, so it must always be put back to match what stands in the line.
    uint64_t left;
    bool highlighted = false;

    void style(std::string_view role)
    {
        line += role;
    }
    void reset()
    {
        line += roles.reset;
        if (highlighted)
            line += roles.selected;
    }
    void text(std::string_view role, std::string_view text, bool bold = false)
    {
        // The bold sequence is added only with colours on, since it is an escape sequence that
        // does not come from the roles. It follows the role's style and lasts until the reset
        // below, so the next piece starts plain.
        style(role);
        if (bold && roles.colours_on())
            line += SW_BOLD;
        // The push answers the cells it wrote. The minimum keeps the unsigned count from wrapping
        // should the answer ever exceed what was left.
        left -= std::min(left, render::push_text_ellipsized(line, text, left));
        reset();
    }
    // Outside text (names, model ids): made terminal-safe before it is cut.
    void safe(std::string_view role, std::string_view text)
    {
        style(role);
        left -= std::min(left, push_safe_ellipsized(line, text, left));
        reset();
    }
    // Pads what was written since `start_left` to a label column.
    void pad_to(uint64_t start_left, uint64_t column)
    {
        // Needs `left` to be counted from the same base as `start_left`. With 40 cells at the
        // start and 31 now, 9 are used, and a column of 14 gets 5 blanks. Text that already
        // reaches the column gets none, so callers that want a gap after a long label write it
        // themselves.
        const uint64_t used = start_left - left;
        if (used < column) {
            const uint64_t pad = std::min(column - used, left);
            sw_push_spaces(line, pad);
            left -= pad;
        }
    }
    // Spends all that is left, so a highlighted row carries its background to the right edge and a
    // row cut short by a stale index still has its full width.
    void fill()
    {
        sw_push_spaces(line, left);
        left = 0;
    }
};

std::string_view sw_mode_name(uint64_t mode)
{
    // Indexed by the same mode number as the descriptions below, so both tables must keep one
    // order. A number past the table reads as "ask", the name drawn for mode 0, and gets an empty
    // description.
    constexpr std::string_view NAMES[] = {"ask", "auto", "yolo"};
    return mode < 3 ? NAMES[mode] : "ask";
}
std::string_view sw_mode_description(uint64_t mode)
{
    constexpr std::string_view TEXTS[] = {"every call asks you", "a checker judges, you are asked on doubt",
                                          "every call runs without asking"};
    return mode < 3 ? TEXTS[mode] : "";
}
std::string_view sw_role_empty_text(uint16_t role)
{
    // The role comes as the single bit that role_row_bit gives. The texts stay in English here
    // because sw_role_row passes them through sw_ui when it draws them.
    switch (role) {
    case 2: case 128: return "+ add a model";
    case 64: return "current session model";
    case 256: return "advisor, or session model";
    default: return "\u2014 nobody";
    }
}

// The figure is cut to four cells and set to the right of these six, so at least two blanks part
// it from the label. A figure of 3 cells gets 3 blanks before it.
constexpr uint64_t SW_FIGURE_COLUMN = 6;
constexpr uint64_t SW_FIGURE_CELLS = 4;

// A model: the current model's mark, its name and account, and at the right end its role badges
// and, when the page shows the figure column, its figure right-aligned in the column. A row too
// narrow for both leaves them out.
void sw_model_row(const app::AppState& state, uint64_t index, SwCell& cell, bool figures)
{
    const std::vector<app::AccountsModelRow>& records = state.models->accounts_models;
    // The index comes from a row built earlier, so it is checked against the list as it is now.
    // When it is out of range the row stays blank, and settings_row_draw fills it.
    if (index >= records.size())
        return;
    const app::AccountsModelRow& record = records[index];
    // Both the model and the account must match, written as model@account. The same model under
    // another account is not marked, unlike in a group row, which compares the model alone.
    const bool current = record.reference == state.current_model + "@" + state.current_account;
    // Listing groups, a member row stands under its group and names its account (by the
    // person's own name for it when there is one).
    const bool member = state.accounts_window.section == app::SETTINGS_MODELS && app::models_listing_mode(state);
    if (member)
        cell.text(cell.roles.text, "  ");
    cell.text(cell.roles.prompt, current ? "\u25CF " : "  ");
    const std::string badges = app::settings_model_badges(record.marks, record.rotation_position);
    // One blank goes before the badges and is counted with them. Without badges nothing is
    // reserved, not even that blank.
    const uint64_t badge_cells = badges.empty() ? 0 : 1 + console::styled_text_width(badges);
    const uint64_t right = badge_cells + (figures ? SW_FIGURE_COLUMN : 0);
    // There must be at least one cell for the label besides the right part. With nothing to put at
    // the right, room is false as well, and the function ends after the label.
    const bool room = right > 0 && cell.left > right;
    const uint64_t total = cell.left;
    // The label is cut against a reduced count so that it cannot run into the badges. With 40
    // cells and 9 reserved it may use 31. If it takes 12, the count is set back to 40 - 12 = 28,
    // then 19 blanks follow and 9 cells remain for the right part.
    cell.left = room ? total - right : total;
    const uint64_t label_start = cell.left;
    if (member) {
        const std::optional<std::string_view> description = app::settings_account_description(state, record.account);
        cell.safe(cell.highlighted ? cell.roles.prompt : cell.roles.text, description.value_or(record.account));
    } else {
        cell.safe(cell.roles.text, record.display.empty() ? record.model : record.display);
        cell.text(cell.roles.dim, "  ");
        cell.safe(cell.roles.dim, record.account);
    }
    // Takes the reservation off again: the label's own cells are subtracted from the full count.
    // Without room, the count comes out as it already was.
    cell.left = total - (label_start - cell.left);
    if (!room)
        return;
    sw_push_spaces(cell.line, cell.left - right);
    cell.left = right;
    if (!badges.empty()) {
        cell.text(cell.roles.text, " ");
        cell.text(cell.roles.prompt, badges);
    }
    if (!figures)
        return;
    // The figure is first cut into a string of its own, because the blanks before it depend on its
    // final width. The count is lowered by those blanks, then by the figure as text() draws it.
    std::string figure;
    const uint64_t figure_cells = render::push_text_ellipsized(figure, app::settings_model_figure(state, record),
                                                               SW_FIGURE_CELLS);
    sw_push_spaces(cell.line, SW_FIGURE_COLUMN - figure_cells);
    cell.left -= SW_FIGURE_COLUMN - figure_cells;
    cell.text(cell.roles.dim, figure);
}

// The record whose figure a model row or a group row shows.
const app::AccountsModelRow* sw_figure_record(const app::AppState& state, const app::SettingsRow& row)
{
    const app::ModelsState& m = *state.models;
    size_t index = row.sub;
    // A model row's number is already a record index, while a group's leads there through the
    // record chosen as `shown`. A group out of range gets the record count as its index, which the
    // last check turns into null.
    if (row.kind == app::SettingsRowKind::ModelGroup)
        index = row.sub < m.model_groups.size() ? m.model_groups[row.sub].shown : m.accounts_models.size();
    else if (row.kind != app::SettingsRowKind::Model)
        return nullptr;
    return index < m.accounts_models.size() ? &m.accounts_models[index] : nullptr;
}

// Whether the page shows the figure column: some model or group row in view has a figure.
bool sw_figures_shown(const app::AppState& state, const std::vector<app::SettingsRow>& list, size_t first,
                      uint64_t shown)
{
    // Looks at the rows in view and no further, so the column can come and go as the list scrolls.
    // The answer is worked out once per frame and handed to each row, which keeps the rows aligned
    // with each other.
    for (size_t i = first; i < list.size() && i < first + shown; ++i)
        if (const app::AccountsModelRow* record = sw_figure_record(state, list[i]))
            if (!app::settings_model_figure(state, *record).empty())
                return true;
    return false;
}

// A model group: the current model's mark when a member runs the session's model, the model
// key, and the figure of the member whose catalog gives one.
void sw_model_group_row(const app::AppState& state, uint64_t index, SwCell& cell, bool figures)
{
    const app::ModelsState& m = *state.models;
    if (index >= m.model_groups.size())
        return;
    const app::ModelGroup& group = m.model_groups[index];
    bool current = false;
    // A group's members are a slice of group_members, and each entry there is an index into
    // accounts_models. Both steps are checked, so a group that is older than the lists does not
    // read past their ends.
    for (size_t k = group.first; k < group.first + group.count && k < m.group_members.size(); ++k)
        current = current || (m.group_members[k] < m.accounts_models.size() &&
                              m.accounts_models[m.group_members[k]].model == state.current_model);
    cell.text(cell.roles.prompt, current ? "\u25CF " : "  ");
    // The current mark is already written here, so a group whose serving record is gone shows the
    // mark and no name.
    if (group.serving >= m.accounts_models.size())
        return;
    const uint64_t total = cell.left;
    const bool room = figures && total > SW_FIGURE_COLUMN;
    // Holds back the figure column while the name is cut. What the name leaves unused is then
    // written as blanks, which puts the figure column at the right edge.
    cell.left = room ? total - SW_FIGURE_COLUMN : total;
    cell.safe(cell.highlighted ? cell.roles.prompt : cell.roles.text, m.accounts_models[group.serving].model);
    if (!room)
        return;
    sw_push_spaces(cell.line, cell.left);
    cell.left = SW_FIGURE_COLUMN;
    std::string figure;
    // A row is made up from the group's index so that the figure comes from the same lookup as in
    // sw_figures_shown. When there is no record the figure is empty and the column becomes six
    // blanks.
    const app::AccountsModelRow* shown = sw_figure_record(state, {app::SettingsRowKind::ModelGroup, index});
    const uint64_t figure_cells =
        render::push_text_ellipsized(figure, shown ? app::settings_model_figure(state, *shown) : std::string(),
                                     SW_FIGURE_CELLS);
    sw_push_spaces(cell.line, SW_FIGURE_COLUMN - figure_cells);
    cell.left -= SW_FIGURE_COLUMN - figure_cells;
    cell.text(cell.roles.dim, figure);
}

// The name column of the accounts listed by name: as wide as the widest name with its description.
uint64_t sw_name_column(const app::AppState& state)
{
    // Measures all accounts, not just the rows in view, so the column does not shift while
    // scrolling. The address is passed as the label too, as these rows print the whole address
    // where the Accounts section prints an alias.
    uint64_t widest = 0;
    for (const accounts::CredentialSource& account : state.models->credential_rows)
        widest = std::max<uint64_t>(widest, app::settings_account_label_width(state, account.address, account.address));
    return widest;
}

// An account outside the Accounts section (the Models section lists those without models): the
// payer's mark, its name and description, " · no models yet" when its catalog lists none, then in
// the name column's place its sign-in state or what its catalog is doing.
void sw_account_row(const app::AppState& state, uint64_t index, SwCell& cell)
{
    const std::vector<app::ModelListState>& states = state.models->list_states;
    if (index >= states.size())
        return;
    const std::string& name = states[index].account;
    const std::vector<accounts::CredentialSource>& accounts = state.models->credential_rows;
    // The row's index points into list_states, and the credential entry is looked up by address
    // because the two lists are separate. An account may have a list state and no credential
    // entry, which the code below allows for.
    const auto entry = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const accounts::CredentialSource& a) { return a.address == name; });
    // The credential entry decides by its own selected flag. Without an entry, the account is
    // marked when it is the session's current one.
    const bool in_use = entry != accounts.end() ? entry->selected : name == state.current_account;
    cell.text(cell.roles.prompt, in_use ? "\u25CF " : "  ");
    const uint64_t start = cell.left;
    // Written by hand instead of through safe(), which has no bold. The steps are the same: style,
    // cut and sanitized text, count, reset.
    cell.style(cell.roles.heading);
    if (cell.roles.colours_on())
        cell.line += SW_BOLD;
    cell.left -= std::min(cell.left, push_safe_ellipsized(cell.line, name, cell.left));
    cell.reset();
    if (const std::optional<std::string_view> description = app::settings_account_description(state, name)) {
        cell.text(cell.roles.prompt, "  ");
        cell.safe(cell.roles.prompt, *description);
    }
    const app::ModelListState& list = states[index];
    // An empty catalog counts as having no models only when it is not still loading and the
    // account is not a subscription. The flag also holds back the catalog's own text further down.
    const bool no_models = list.empty && !list.loading && !list.subscription;
    if (no_models && state.accounts_window.section == app::SETTINGS_MODELS)
        cell.text(cell.roles.dim, sw_ui(" \u00B7 no models yet"));
    cell.pad_to(start, sw_name_column(state));
    cell.text(cell.roles.dim, "  ");
    // An account without a credential entry is treated as usable, so it goes on to the catalog
    // text. A sign-in problem comes before the catalog text, since the first branch that matches
    // is the one drawn.
    const app::AccountSignIn sign_in =
        entry != accounts.end() ? app::account_sign_in_state(state, *entry) : app::AccountSignIn::Usable;
    if (sign_in == app::AccountSignIn::NeedsSignIn)
        cell.text(cell.roles.error, sw_ui("\u00D7 needs sign-in \u00B7 Enter signs in"));
    else if (sign_in == app::AccountSignIn::SignedOut)
        cell.text(cell.roles.error, sw_ui("\u00D7 signed out \u00B7 Enter signs in"));
    else if (!no_models && !list.text.empty())
        cell.safe(list.text.starts_with("\u00D7") ? cell.roles.error : cell.roles.dim, list.text);
}

// A model that holds a role: its id, and " *" while its roles or its place in the ring differ
// from the saved file (the mark its model row carries too).
void sw_role_model(const app::AppState& state, std::string_view holder, SwCell& cell)
{
    cell.safe(cell.roles.text, holder);
    // The holder's text is drawn before the search, so a model that no record lists still shows,
    // without a mark. The first record that matches decides and ends the search.
    for (const app::AccountsModelRow& record : state.models->accounts_models)
        if (app::model_ref_equals(record.reference, holder)) {
            if ((record.marks & app::RECORD_MARK_UNSAVED) != 0)
                cell.text(cell.roles.text, " *");
            return;
        }
}

// A role's row: its badge and name (the ring's members with their place in it), then who holds
// it: a model, a composite with its policy, or the role's empty text.
void sw_role_row(const app::AppState& state, const app::SettingsRow& row, SwCell& cell)
{
    const uint16_t role = app::role_row_bit(row);
    const uint64_t start = cell.left;
    if (role == app::ROLE_ROTATION || role == app::ROLE_COUNCIL) {
        // One member a row, then the list's add row.
        const std::vector<std::string>& list = role == app::ROLE_ROTATION ? state.settings.rotation : state.settings.council;
        // Members count from 1. In a list of three, member 2 draws list[1], and in the ring its
        // label ends in " 2". Member 0 or one past the list is the add row, which shows the role's
        // empty text and no number.
        const size_t member = app::role_row_member(row);
        const bool held = member >= 1 && member <= list.size();
        std::string label(app::settings_role_label(role));
        if (held && role == app::ROLE_ROTATION)
            label += " " + std::to_string(member);
        cell.text(cell.roles.text, label);
        cell.pad_to(start, SW_ROLE_COLUMN);
        if (held)
            sw_role_model(state, list[member - 1], cell);
        else
            cell.text(cell.roles.dim, sw_ui(sw_role_empty_text(role)));
        return;
    }
    cell.text(cell.roles.text, app::settings_role_label(role));
    cell.pad_to(start, SW_ROLE_COLUMN);
    // A composite is looked for first. The plain holder text is used when no composite holds the
    // role.
    if (const accounts::CompositeAccount* composite = app::role_holder_composite(state, role)) {
        // Indexed by the policy's number, in the same order as the table in sw_composite_row. A
        // number above 2 is drawn with the third mark instead of reading past the table.
        constexpr std::string_view MARKS[] = {"\u25B8 ", "\u21BB ", "\u21C5 "};
        cell.text(cell.roles.prompt, "\u2756 ");
        cell.safe(cell.roles.text, composite->name);
        cell.text(cell.roles.dim, "  ");
        cell.text(cell.roles.dim, MARKS[std::min<uint8_t>(uint8_t(composite->policy), 2)]);
        cell.text(cell.roles.dim, accounts::composite_policy_word(composite->policy));
        return;
    }
    const std::string holder = app::settings_role_holder(state, role);
    if (holder.empty())
        cell.text(cell.roles.dim, sw_ui(sw_role_empty_text(role)));
    else
        sw_role_model(state, holder, cell);
}

void sw_permission_row(const app::AppState& state, uint64_t mode, SwCell& cell)
{
    // With no permission mode object the active mode is taken as 0, which puts the dot on the
    // "ask" row.
    const uint8_t active = state.models->permission_mode ? uint8_t(state.models->permission_mode->effective()) : 0;
    const uint64_t start = cell.left;
    cell.text(cell.roles.text, mode == active ? "(\u2022) " : "( ) ");
    cell.text(cell.roles.text, sw_mode_name(mode));
    cell.pad_to(start, SW_MODE_COLUMN);
    cell.text(cell.roles.dim, sw_ui(sw_mode_description(mode)));
}

void sw_theme_row(const app::AppState& state, uint64_t sub, SwCell& cell)
{
    // Row 0 has no tree line and describes the terminal's background where the others show a
    // colour strip. The column is measured after the tree line, so the strips stand two cells
    // further right than that description.
    if (sub != 0)
        cell.text(cell.roles.dim, "\u2502 ");
    const std::string_view name = app::settings_theme_name(sub);
    const uint64_t start = cell.left;
    // A theme that was not set counts as "auto", so the row of that name carries the mark.
    cell.text(cell.roles.text, state.settings.theme.value_or("auto") == name ? "\u25CF " : "  ");
    cell.text(cell.roles.text, name);
    cell.pad_to(start, SW_THEME_COLUMN);
    if (sub == 0) {
        cell.text(cell.roles.dim, sw_ui(state.theme_config.light_background ? "terminal: light" : "terminal: dark"));
        return;
    }
    // The palette's strip of eight squares, as the terminal draws it.
    const std::vector<std::string>& swatches = state.accounts_window.theme_picker.swatches;
    constexpr uint64_t STRIP_CELLS = 8;
    // The strip is ready-made text with its own escape sequences and cannot be cut in the middle.
    // With fewer than eight cells left it is left out whole, and so is a strip that has not been
    // prepared.
    if (sub >= swatches.size() || swatches[sub].empty() || cell.left < STRIP_CELLS)
        return;
    if (!cell.highlighted || !cell.roles.colours_on()) {
        cell.line += swatches[sub];
    } else {
        // Each square's reset would end the selection's background: it is put back after each.
        const std::string_view strip = swatches[sub];
        // Each pass copies up to and including the next reset and then puts the selection style
        // back, so the search goes on from just after that reset. What follows the last reset is
        // copied after the loop. A strip with no reset at all goes through unchanged by that last
        // copy.
        const std::string_view reset = render::SGR_RESET;
        size_t from = 0;
        for (size_t at = strip.find(reset); at != std::string_view::npos; at = strip.find(reset, from)) {
            cell.line += strip.substr(from, at + reset.size() - from);
            cell.line += cell.roles.selected;
            from = at + reset.size();
        }
        cell.line += strip.substr(from);
    }
    // The strip went into the line without text(), so its eight cells are taken off here.
    // Otherwise the fill at the end of the row would make the line eight cells too wide.
    cell.left -= STRIP_CELLS;
    cell.reset();
}

// A domain of the checker: on or off for this project, its name and what it guards.
void sw_checker_domain_row(const app::AppState& state, uint64_t domain, SwCell& cell)
{
    // The page leaves out entry 0 of the table, so row 0 shows entry 1 and the last valid row is
    // two below the table's size. settings_card_title uses the same shift.
    if (domain + 1 >= agent::CHECKER_DOMAINS.size())
        return;
    const agent::CheckerDomain& entry = agent::CHECKER_DOMAINS[domain + 1];
    // The bits mean off: a set bit switches the domain off, and an empty mask leaves them all on.
    // The bit number is the row's number, not the table's, so row 2, which shows entry 3, is
    // tested with 1 << 2 = 4.
    const bool on = (state.accounts_window.unchecked_domains & (1u << domain)) == 0;
    const uint64_t start = cell.left;
    cell.text(cell.roles.text, on ? "[\u221A] " : "[ ] ");
    cell.text(cell.roles.text, entry.key);
    cell.pad_to(start, SW_DOMAIN_COLUMN);
    if (domain < app::CHECKER_DOMAINS_ALWAYS)
        cell.text(cell.roles.dim, sw_ui("always \u00B7 "));
    cell.text(cell.roles.dim, sw_ui(entry.label));
}

// A preference's words kept as texts (the search chain, the image model, the relay's address,
// machine, pin and CA file), compared byte for byte with the saved file's.
std::optional<std::string_view> sw_preference_text(const state::Settings& settings, uint8_t id)
{
    // Answers a view of the string held in the settings, not a copy, so it is good only as long as
    // those settings live and stay unchanged. An unset value stays distinct from an empty one.
    const auto text = [](const std::optional<std::string>& value) {
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    switch (id) {
    case 33: return text(settings.image_model);
    case 44: return text(settings.peers_relay_url);
    case 45: return text(settings.peers_relay_machine);
    case 46: return text(settings.peers_relay_pin);
    case 47: return text(settings.peers_relay_ca);
    default: return std::nullopt;
    }
}

// The value in force differs from the one settings.toml holds (set on one side only counts).
bool sw_preference_edited(const app::AppState& state, uint8_t id)
{
    const state::Settings& saved = state.models->follow.settings_saved;
    // The same key flag goes to both sides of the comparison below, so the flag itself cannot be
    // the difference found.
    const bool relay_key = state.models->peer_relay_key;
    // The search chain is made of a kind and a list of items, and a change in either counts. The
    // other ids compare as text or, at the end, as their stored number.
    if (id == 31)
        return state.settings.search.kind != saved.search.kind || state.settings.search.items != saved.search.items;
    if (id == 33 || (id >= 44 && id <= 47))
        return sw_preference_text(state.settings, id) != sw_preference_text(saved, id);
    return app::preference_stored_value(state.settings, id, relay_key) !=
           app::preference_stored_value(saved, id, relay_key);
}

// Preferences that the running session takes over only at its next start.
bool sw_preference_next_start(uint8_t id)
{
    // An id that is not listed here is drawn with "↻", as taking effect at once. A new preference
    // that waits for the next start has to be added to this list, or its row will tell the user
    // otherwise.
    constexpr uint8_t IDS[] = {0, 3, 19, 20, 21, 26, 31, 32, 33, 34};
    return std::find(std::begin(IDS), std::end(IDS), id) != std::end(IDS);
}

// A preference: its label in a column of at least 21 cells, when it takes effect ("⏻" the next
// start, "↻" at once), its value, " *" while it differs from the saved file and " · default"
// while the built-in value is in force.
void sw_preference_row(const app::AppState& state, uint8_t id, SwCell& cell)
{
    const uint64_t start = cell.left;
    const std::string_view label = app::preference_label(id);
    cell.text(cell.roles.text, label);
    // The column gives way to a long label so that one blank remains after it. A label of 10 cells
    // is padded to 21, and one of 24 gets a column of 25.
    cell.pad_to(start, std::max<uint64_t>(console::styled_text_width(label) + 1, SW_PREFERENCE_COLUMN));
    cell.text(cell.roles.text, sw_preference_next_start(id) ? "\u23FB " : "\u21BB ");
    // Empty while nothing is stored. The row then shows the built-in value and is marked as
    // default at the end.
    const std::optional<uint64_t> stored = app::preference_stored_value(state, id);
    // Comes before the general branches because the row tells only whether a key is there and does
    // not draw the key itself. The words are chosen here in both languages and do not go through
    // the message table.
    if (id == app::PREFERENCE_RELAY_KEY) {
        const bool russian = state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
        const std::string_view word = state.models->peer_relay_key
                                          ? (russian ? "\u0437\u0430\u0434\u0430\u043D (auth.json)" : "set (auth.json)")
                                          : (russian ? "\u043D\u0435 \u0437\u0430\u0434\u0430\u043D" : "not set");
        cell.text(cell.roles.text, word);
    } else if (id >= 44 && id <= 47) {
        // The relay's address, machine, pin and CA file: the typed text, or "unset" while empty.
        const std::optional<std::string_view> text = sw_preference_text(state.settings, id);
        if (text && !text->empty())
            cell.safe(cell.roles.text, *text);
        else
            cell.text(cell.roles.text, sw_ui("unset"));
    } else if (const std::optional<std::string> own = app::preference_own_text(state, id)) {
        // Its words ("unset", "auto") in the UI's language; a typed text as it stands.
        cell.safe(cell.roles.text, state::translate_ui_text(*own));
    } else {
        // The last resort for preferences with no text of their own: the stored number, or the
        // built-in one, put into words.
        cell.text(cell.roles.text, app::preference_value_text(id, stored.value_or(app::preference_default(id))));
    }
    if (sw_preference_edited(state, id))
        cell.text(cell.roles.text, " *");
    // The relay key is left out because its row already says whether it is set, and that comes
    // from its own flag instead of the stored value.
    if (!stored && id != app::PREFERENCE_RELAY_KEY)
        cell.text(cell.roles.dim, sw_ui(" \u00B7 default"));
}

// A choice of the sidebar: "●" on the chosen one, with "* " there while it differs from the
// saved file, and what the choice does.
void sw_appearance_row(const app::AppState& state, uint64_t choice, SwCell& cell)
{
    // The row's number serves both as an index into the choices and as the preference value to
    // compare with. That works only while the choices stand in the order of their values.
    const std::span<const app::PreferenceChoice> choices = app::preference_choices(app::PREFERENCE_SIDEBAR);
    if (choice >= choices.size())
        return;
    const bool chosen = app::preference_current_value(state, app::PREFERENCE_SIDEBAR) == choice;
    const uint64_t start = cell.left;
    cell.text(cell.roles.text, chosen ? "\u25CF sidebar " : "  sidebar ");
    cell.text(cell.roles.text, choices[choice].name);
    cell.pad_to(start, SW_THEME_COLUMN);
    // The comparison with the saved file is about the preference as a whole, so the mark goes on
    // the chosen row alone and not on all of them.
    if (chosen && sw_preference_edited(state, app::PREFERENCE_SIDEBAR))
        cell.text(cell.roles.text, "* ");
    cell.text(cell.roles.dim, sw_ui(choices[choice].description));
}

// A composite: its sign and name (the name being typed while it is renamed), the ★ when sessions
// start on it, its policy and effort; in the list form its sources follow in order, the grid
// shows them as the rows below.
void sw_composite_row(const app::AppState& state, uint64_t index, SwCell& cell, bool grid)
{
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    if (index >= composites.size())
        return;
    const accounts::CompositeAccount& composite = composites[index];
    const app::SettingsWindow& window = state.accounts_window;
    cell.text(cell.roles.prompt, "\u2756 ");
    const uint64_t start = cell.left;
    // The role and the bold sequence are joined into one style string, as safe() takes a single
    // role and has no bold switch.
    std::string heading(cell.roles.heading);
    if (cell.roles.colours_on())
        heading += SW_BOLD;
    // Both the input mode and the target index must match, so the text being typed replaces the
    // name of one composite while the others keep theirs. The bar after it stands for the text
    // cursor.
    if (window.composite_input == app::COMPOSITE_INPUT_RENAME && window.composite_target == index) {
        cell.safe(heading, window.edit_text);
        cell.text(heading, "\u258F");
    } else {
        cell.safe(heading, composite.name);
    }
    // Looks for a binding of the "default" role that names this composite. It stops at the first
    // one, so several such bindings still give one star.
    for (const accounts::RoleBinding& binding : state.models->pool_roles)
        if (binding.role == "default" && accounts::role_holder_names(binding.composite, composite.name)) {
            cell.text(cell.roles.warn, " \u2605");
            break;
        }
    // The grid's columns are narrow, so two blanks are enough there. The list form pads to the
    // column that the role rows use.
    if (grid)
        cell.text(cell.roles.text, "  ");
    else
        cell.pad_to(start, SW_ROLE_COLUMN);
    constexpr std::string_view MARKS[] = {"\u25B8 ", "\u21BB ", "\u21C5 "};
    const uint8_t policy = std::min<uint8_t>(uint8_t(composite.policy), 2);
    cell.text(cell.roles.prompt, MARKS[policy]);
    cell.text(cell.roles.prompt, accounts::composite_policy_word(composite.policy));
    if (composite.effort) {
        cell.text(cell.roles.dim, " \u00B7 ");
        cell.safe(cell.roles.prompt, *composite.effort);
    }
    // Said in both forms, before the grid leaves, because a composite without sources has no
    // source rows in its column to show that it is empty.
    if (composite.sources.empty()) {
        cell.text(cell.roles.dim, " \u00B7 ");
        cell.text(cell.roles.warn, sw_ui("no sources"));
        return;
    }
    if (grid)
        return;
    cell.text(cell.roles.dim, " \u00B7 ");
    for (size_t i = 0; i < composite.sources.size(); ++i) {
        if (i != 0)
            cell.text(cell.roles.dim, " \u2192 ");
        cell.safe(cell.roles.dim, composite.sources[i].account);
    }
}

// A composite's source: its place in the order, its account text (with "#n" when an earlier
// source asks the same account for the same model) and the model asked of it (the model being
// typed while it is edited), with its effort and the reserve mark.
void sw_composite_source_row(const app::AppState& state, uint64_t packed, SwCell& cell, bool grid)
{
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    // The row's number carries two indexes from 0: the composite in the upper 32 bits and the
    // source in the lower 32. The value 0x200000001 is source 1 of composite 2. Both are checked,
    // the composite first, since the second check reads its sources.
    const uint64_t c = packed >> 32;
    const uint64_t s = packed & 0xffffffffu;
    if (c >= composites.size() || s >= composites[c].sources.size())
        return;
    const std::vector<accounts::CompositeSource>& sources = composites[c].sources;
    const accounts::CompositeSource& source = sources[s];
    const app::SettingsWindow& window = state.accounts_window;
    cell.text(cell.roles.dim, grid ? " " : "\u2502   ");
    // Places are shown from 1 and kept to one digit so that the names line up. Source 0 is "[1]",
    // source 8 is "[9]", and from source 9 on it is "[+]".
    cell.text(cell.roles.prompt, s < 9 ? "[" + std::to_string(s + 1) + "] " : std::string("[+] "));
    const uint64_t start = cell.left;
    cell.safe(cell.roles.text, source.account);
    if (const std::optional<size_t> repeat = app::settings_source_repeat(composites[c], s))
        cell.text(cell.roles.text, "#" + std::to_string(*repeat));
    if (!grid)
        cell.pad_to(start, app::settings_composite_name_column(state));
    cell.text(cell.roles.dim, grid ? " \u2192 " : "  \u2192  ");
    // The composite and the source must both match the edit's target. The early return leaves out
    // the effort and the marks while the model is being typed.
    if (window.composite_input == app::COMPOSITE_INPUT_SOURCE_MODEL && window.composite_target == c &&
        window.source_target == s) {
        cell.text(cell.roles.prompt, "\u2039 ");
        cell.safe(cell.roles.prompt, window.edit_text);
        cell.text(cell.roles.prompt, "\u258F \u203A");
        return;
    }
    const std::vector<uint64_t>& unserved = window.members_unserved;
    // The list holds numbers packed like this row's, so the row's own number is searched for as it
    // stands. The result is used twice, for the cross before the model and for the words at the
    // end.
    const bool no_account = std::ranges::find(unserved, packed) != unserved.end();
    if (no_account)
        cell.text(cell.roles.warn, "\u2717 ");
    cell.safe(cell.roles.prompt, source.model);
    // The source's own effort wins over the composite's. Nothing is drawn when neither is set.
    // Both sides of the choice are existing optionals of one type, so the reference binds to one
    // of them without a copy.
    if (const std::optional<std::string>& effort = source.effort ? source.effort : composites[c].effort) {
        cell.text(cell.roles.dim, " \u00B7 ");
        cell.safe(cell.roles.prompt, *effort);
    }
    if (source.reserve) {
        cell.text(cell.roles.dim, " \u00B7 ");
        cell.text(cell.roles.dim, sw_ui("reserve"));
    }
    if (no_account) {
        cell.text(cell.roles.dim, " \u00B7 ");
        cell.text(cell.roles.warn, sw_ui("no account has it"));
    }
}

// Hands the window's roles to the usage gauge, which takes the renderer's own set. Roles that are
// not copied here keep their default.
render::StyleRoles sw_style_roles(const WindowRoles& roles)
{
    render::StyleRoles style;
    style.heading = roles.heading;
    style.prompt = roles.prompt;
    style.error = roles.error;
    style.dim = roles.dim;
    style.warn = roles.warn;
    style.reset = roles.reset;
    return style;
}

// An account a source may ask: its place in the source's list ("[k] ") or "[ ] " when the source
// leaves it out, its name, and what stops it (no such model, a pause) or its usage.
void sw_member_account_row(const app::AppState& state, uint64_t sub, SwCell& cell, bool grid)
{
    const app::MemberAccountRef ref = app::member_account_of(sub);
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    // The row holds an index into this list, which is built anew for each row drawn. It has to
    // come out in the same order as when the rows were made, or the row would name another
    // account.
    const std::vector<std::string> known = app::settings_machine_accounts(state);
    if (ref.composite >= composites.size() || ref.source >= composites[ref.composite].sources.size() ||
        ref.account >= known.size())
        return;
    const std::string& account = known[ref.account];
    cell.text(cell.roles.dim, grid ? "  " : "\u2502       ");
    const accounts::SourceAccountPosition place =
        accounts::source_account_position(composites[ref.composite], ref.source, known, account);
    // The place counts from 0 in the source's list and is shown like a source's: 0 as "[1]", 8 as
    // "[9]", later ones as "[+]". An account that the source leaves out is also drawn dim.
    if (place.found)
        cell.text(cell.roles.prompt, place.position < 9 ? "[" + std::to_string(place.position + 1) + "] " : "[+] ");
    else
        cell.text(cell.roles.dim, "[ ] ");
    const uint64_t start = cell.left;
    cell.safe(place.found ? cell.roles.text : cell.roles.dim, account);
    if (!grid)
        cell.pad_to(start, app::settings_composite_name_column(state));
    cell.text(cell.roles.dim, "  ");
    const app::MemberAccountCheck* check = app::settings_member_check(state, sub);
    // The time of the usage snapshot is used instead of the clock, so the pauses and the gauges of
    // one frame are measured from the same moment.
    const uint64_t now = state.accounts_window.usage_at;
    // The first reason that holds is the one shown: a missing model, then a key that needs a
    // sign-in, then another pause. The usage gauge is drawn when none applies, including when
    // there is no check for this row.
    if (check && check->no_model) {
        cell.text(cell.roles.warn, sw_ui("\u2717 no such model"));
    } else if (check && check->pause_kind == uint8_t(accounts::WindowKind::Key)) {
        cell.text(cell.roles.warn, sw_ui("needs sign-in"));
    } else if (check && check->pause_kind < 4) {
        // The kind is the index here. The condition above lets in only kinds below 4, the size of
        // this table, and anything higher falls through to the gauge.
        constexpr std::string_view PAUSES[] = {"", "paused: model refused", "paused: went silent",
                                               "paused: provider busy"};
        cell.text(cell.roles.warn, sw_ui(PAUSES[check->pause_kind]));
        // The time left is added only when the pause has a known end that is still ahead. This
        // check also keeps the unsigned subtraction below from wrapping.
        if (check->pause_until != accounts::LIMIT_NO_END && check->pause_until > now) {
            std::string left;
            (void)render::duration_short_text(left, check->pause_until - now, cell.left);
            cell.text(cell.roles.dim, " \u00B7 " + left);
        }
    } else {
        // The gauge writes into the line itself and answers how many cells remain. Its own style
        // resets end the selection's background, so reset() has to follow.
        cell.left = render::account_usage_cell(now, sw_style_roles(cell.roles),
                                               app::settings_usage_status_lookup(state, account), cell.left, cell.line);
        cell.reset();
    }
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        if (row.address == account && row.selected) {
            cell.text(cell.roles.prompt, sw_ui("  \u25CF in use"));
            break;
        }
}

// A source the composite can take: "[ ] NAME", or "+ another NAME" when it already holds it.
void sw_composite_offer_row(const app::AppState& state, uint64_t packed, SwCell& cell, bool grid)
{
    const std::vector<std::string> sources = app::settings_composite_sources(state);
    // The number is an index with one flag bit above it. Subtracting 1 from the flag gives the
    // mask for the index, which holds only while the flag is a power of two and larger than any
    // index.
    const uint64_t s = packed & (app::COMPOSITE_OFFER_ANOTHER - 1);
    if (s >= sources.size())
        return;
    cell.text(cell.roles.dim, grid ? " " : "\u2502   ");
    if ((packed & app::COMPOSITE_OFFER_ANOTHER) != 0) {
        cell.text(cell.roles.prompt, sw_ui("+ another "));
        cell.safe(cell.roles.prompt, sources[s]);
        return;
    }
    cell.text(cell.roles.dim, "[ ] ");
    cell.safe(cell.roles.dim, sources[s]);
}

// The Accounts section's alias column: as wide as the widest alias, 8 at least.
uint64_t sw_alias_column(const app::AppState& state)
{
    // Taken over all accounts and not just the visible rows, so the credential kinds stay in one
    // column while the list scrolls.
    uint64_t widest = 8;
    for (const accounts::CredentialSource& account : state.models->credential_rows)
        widest = std::max<uint64_t>(
            widest, app::settings_account_label_width(state, account.address, app::account_alias_label(account.address)));
    return widest;
}

// The account's status text: dim, or in the error role when it tells of a failure ("× …").
void sw_status_text(SwCell& cell, std::string_view text)
{
    cell.safe(text.starts_with("\u00D7") ? cell.roles.error : cell.roles.dim, text);
}


// What is known of an account's usage: the gauge when the account has one to show (a
// subscription or outside program, an account the pools name, or one the registry knows), with
// its status text after it; otherwise the status text alone, or "—".
void sw_account_usage(const app::AppState& state, const accounts::CredentialSource& account, SwCell& cell)
{
    const std::optional<std::string_view> status = app::account_status_text(state, account.address);
    // The lookup may answer an empty gauge. Together with the optional status text this gives the
    // cases below: a dash, the status alone, the gauge alone, the gauge with the status, or a
    // blank gauge with the status.
    const render::AccountUsageGauge gauge = app::settings_usage_status_lookup(state, account.address);
    const bool known_gauge = !app::account_usage_empty(gauge);
    const std::string_view kind = app::account_credential_kind(account);
    const std::vector<std::string>& pooled = state.accounts_window.usage_names;
    const bool named = std::find(pooled.begin(), pooled.end(), account.address) != pooled.end();
    // An account that meets none of these conditions is not expected to have a gauge, so it gets
    // its status text or the dash. One condition is enough to go on to the gauge.
    if (kind != "sub" && kind != "cli" && !named && !known_gauge) {
        if (status)
            sw_status_text(cell, *status);
        else
            cell.text(cell.roles.dim, "\u2014");
        return;
    }
    // Taken when there is a gauge to show or nothing else to show. An account with a status and an
    // empty gauge goes on to the plain rule below.
    if (!status || known_gauge) {
        cell.left = render::account_usage_cell(state.accounts_window.usage_at, sw_style_roles(cell.roles), gauge,
                                               cell.left, cell.line);
        cell.reset();
        if (status) {
            cell.text(cell.roles.dim, " \u00B7 ");
            sw_status_text(cell, *status);
        }
        return;
    }
    // Eight cells of rule stand in the gauge's place, so the status text does not begin where
    // other rows have their gauge.
    std::string empty_gauge;
    for (uint64_t i = 0; i < 8; ++i)
        empty_gauge += SW_RULE;
    cell.text(cell.roles.dim, empty_gauge + " ");
    sw_status_text(cell, *status);
}

// An account of the Accounts section: the payer's mark, its alias, the kind of its credential and
// its state ("× signed out · Enter signs in") or what is known of its usage.
void sw_account_entry_row(const app::AppState& state, uint64_t index, SwCell& cell)
{
    const std::vector<accounts::CredentialSource>& accounts = state.models->credential_rows;
    if (index >= accounts.size())
        return;
    const accounts::CredentialSource& account = accounts[index];
    cell.text(cell.roles.dim, "\u2502 ");
    cell.text(cell.roles.prompt, account.selected ? "\u25CF " : "  ");
    const uint64_t start = cell.left;
    // The paying account is drawn in the prompt role and in bold, the others in the text role. It
    // is written by hand for the same reason as in sw_account_row: safe() has no bold.
    cell.style(account.selected ? cell.roles.prompt : cell.roles.text);
    if (account.selected && cell.roles.colours_on())
        cell.line += SW_BOLD;
    cell.left -= std::min(cell.left, push_safe_ellipsized(cell.line, app::account_alias_label(account.address), cell.left));
    cell.reset();
    if (const std::optional<std::string_view> description = app::settings_account_description(state, account.address)) {
        cell.text(cell.roles.prompt, "  ");
        cell.safe(cell.roles.prompt, *description);
    }
    cell.pad_to(start, sw_alias_column(state));
    cell.text(cell.roles.dim, "  ");
    cell.text(cell.roles.dim, app::account_credential_kind(account));
    cell.text(cell.roles.dim, "  ");
    // A sign-in problem takes the place of the usage, so limits are drawn for usable accounts
    // only.
    switch (app::account_sign_in_state(state, account)) {
    case app::AccountSignIn::NeedsSignIn:
        cell.text(cell.roles.error, sw_ui("\u00D7 needs sign-in \u00B7 Enter signs in"));
        return;
    case app::AccountSignIn::SignedOut:
        cell.text(cell.roles.error, sw_ui("\u00D7 signed out \u00B7 Enter signs in"));
        return;
    case app::AccountSignIn::Usable:
        sw_account_usage(state, account, cell);
        return;
    }
}

// A provider's heading over its accounts, with how many of them are ready at the right end: not
// waiting for a sign-in, under no limit at the snapshot and in no refused state.
void sw_provider_row(const app::AppState& state, uint64_t index, SwCell& cell)
{
    const std::vector<accounts::CredentialSource>& accounts = state.models->credential_rows;
    // The index is that of an account, not of a provider. The heading takes its provider from that
    // account and then counts all accounts that share it, wherever they stand in the list.
    if (index >= accounts.size())
        return;
    const std::string_view provider = app::account_provider(accounts[index].address);
    size_t ready = 0;
    size_t all = 0;
    for (const accounts::CredentialSource& account : accounts) {
        if (app::account_provider(account.address) != provider)
            continue;
        ++all;
        const render::AccountUsageGauge gauge = app::settings_usage_status_lookup(state, account.address);
        // The whole condition is added as 0 or 1. A limit that ends exactly at the snapshot's time
        // counts as over. The account's own sign-in state and the gauge's sign-in flag must both
        // be clear.
        ready += app::account_sign_in_state(state, account) == app::AccountSignIn::Usable &&
                 gauge.limited_until <= state.accounts_window.usage_at && !gauge.needs_sign_in &&
                 account.limit_state == 0;
    }
    const std::string count = std::to_string(ready) + "/" + std::to_string(all) + std::string(sw_ui(" ready"));
    const uint64_t count_cells = console::styled_text_width(count);
    // The needs are summed before anything is written: 2 cells for the mark, the count, 2 blanks
    // before it and 1 for the name. "2/3 ready" is 9 cells, so the row needs 14. With less the
    // count is left out and the name may take the whole row.
    const bool fits = cell.left >= 2 + count_cells + 2 + 1;
    cell.text(cell.roles.prompt, "\u258C ");
    // With 40 cells and a count of 9, 38 remain after the mark and the name may take 27. A name of
    // 6 leaves 32, so 23 blanks push the count to the right edge. The 2 cells held back guarantee
    // a gap even when the name is cut.
    const uint64_t room = fits ? cell.left - count_cells - 2 : cell.left;
    cell.style(cell.roles.heading);
    if (cell.roles.colours_on())
        cell.line += SW_BOLD;
    const uint64_t used = push_safe_ellipsized(cell.line, provider, room);
    cell.left -= std::min(cell.left, used);
    cell.reset();
    if (!fits)
        return;
    sw_push_spaces(cell.line, cell.left - count_cells);
    cell.left = count_cells;
    cell.text(cell.roles.dim, count);
}

// An action row: its label, what it is doing in the dim role, and its key at the right end when
// the row has room for it.
void sw_action_row(SwCell& cell, std::string_view label, std::string_view doing, std::string_view key)
{
    const uint64_t key_cells = console::styled_text_width(key);
    // The key and one blank are held back, so "F5" takes 3 cells. The label and the progress are
    // cut within the rest, which is then filled before the 3 cells are given back. A row without
    // room drops the key and keeps the label.
    const bool room = cell.left > key_cells + 1;
    if (room)
        cell.left -= key_cells + 1;
    cell.text(cell.roles.prompt, label);
    if (!doing.empty())
        cell.text(cell.roles.dim, doing);
    if (!room)
        return;
    cell.fill();
    cell.left = key_cells + 1;
    cell.text(cell.roles.dim, " ");
    cell.text(cell.roles.dim, key);
}

} // namespace

void settings_row_draw(const app::AppState& state, const WindowRoles& roles, const app::SettingsRow& row,
                       bool selected, uint64_t width, std::string& line, bool grid, bool figures)
{
    // The background marks the selected row only while the page has the focus. When the rail or
    // the card has it, the row keeps a plain "▸" so the user can still see which row the card
    // belongs to.
    const bool highlighted = selected && !state.accounts_window.sections_focus && !state.accounts_window.card_focus;
    if (highlighted)
        line += roles.selected;
    // The cell writes into the caller's line and adds to what is already there, so several rows
    // can be drawn side by side on one screen line, as the grid does.
    SwCell cell{line, roles, width, highlighted};
    if (selected)
        cell.text(roles.prompt, highlighted ? "\u203A " : "\u25B8 ");
    else
        cell.text(roles.dim, "  ");
    // What row.sub means depends on the kind: an index, a packed pair or a preference id. The
    // functions called check it against the current lists and may write nothing, which the fill at
    // the end allows for.
    switch (row.kind) {
    case app::SettingsRowKind::Model: sw_model_row(state, row.sub, cell, figures); break;
    case app::SettingsRowKind::ModelGroup: sw_model_group_row(state, row.sub, cell, figures); break;
    case app::SettingsRowKind::TypedModel: {
        // "+ TEXT on ACCOUNT": the search taken as the account's model.
        const std::vector<app::ModelListState>& lists = state.models->list_states;
        if (row.sub >= lists.size())
            break;
        cell.text(roles.prompt, "+ ");
        cell.safe(roles.prompt, app::settings_search_text(state));
        cell.text(roles.dim, sw_ui(" on "));
        const std::optional<std::string_view> description = app::settings_account_description(state, lists[row.sub].account);
        cell.safe(roles.dim, description.value_or(lists[row.sub].account));
        break;
    }
    case app::SettingsRowKind::Account: sw_account_row(state, row.sub, cell); break;
    case app::SettingsRowKind::Composite: {
        // A composite of pools.toml shows its policy and its sources in order.
        const std::vector<std::string>& names = state.accounts_panel.composites;
        const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
        // The row knows the composite by its name in the accounts panel. When the same name is
        // found among the loaded composites, the pointer's distance from the start of that vector
        // gives the index sw_composite_row needs. Otherwise only the sign and the name are drawn.
        const accounts::CompositeAccount* found =
            row.sub < names.size() ? accounts::account_find_by_label(composites, names[row.sub]) : nullptr;
        if (found) {
            sw_composite_row(state, size_t(found - composites.data()), cell, false);
            break;
        }
        cell.text(roles.prompt, "\u2756 ");
        if (row.sub < names.size())
            cell.safe(roles.text, names[row.sub]);
        break;
    }
    case app::SettingsRowKind::Role: sw_role_row(state, row, cell); break;
    case app::SettingsRowKind::PermissionMode: sw_permission_row(state, row.sub, cell); break;
    case app::SettingsRowKind::Theme: sw_theme_row(state, row.sub, cell); break;
    case app::SettingsRowKind::Books:
        cell.text(roles.prompt, sw_ui("pendrax's books \u2014 the shelf and the books on for this project"));
        break;
    case app::SettingsRowKind::Skills: {
        const std::string text = std::string(app::SKILLS_CATALOG_NAME) +
                                 std::string(sw_ui(" catalog \u2014 browse and install skills into this project"));
        cell.text(roles.prompt, text);
        break;
    }
    case app::SettingsRowKind::NotBuilt:
        cell.text(roles.dim, sw_ui("this section is not available yet"));
        break;
    case app::SettingsRowKind::Preference: sw_preference_row(state, uint8_t(row.sub), cell); break;
    case app::SettingsRowKind::Appearance: sw_appearance_row(state, row.sub, cell); break;
    case app::SettingsRowKind::NothingFound:
        cell.text(roles.dim, sw_ui("nothing of that name"));
        break;
    case app::SettingsRowKind::AccountEntry: sw_account_entry_row(state, row.sub, cell); break;
    case app::SettingsRowKind::ProviderHeading: sw_provider_row(state, row.sub, cell); break;
    case app::SettingsRowKind::ListEnd: {
        std::string rule;
        // The two cells of the selection marker are already spent, so the rule takes exactly what
        // is left of the row.
        for (uint64_t c = 0; c < cell.left; ++c)
            rule += SW_RULE;
        cell.text(roles.dim, rule);
        break;
    }
    case app::SettingsRowKind::CompositeEntry: sw_composite_row(state, row.sub, cell, grid); break;
    case app::SettingsRowKind::CompositeSource: sw_composite_source_row(state, row.sub, cell, grid); break;
    case app::SettingsRowKind::CompositeOffer: sw_composite_offer_row(state, row.sub, cell, grid); break;
    case app::SettingsRowKind::CompositeMemberAccount: sw_member_account_row(state, row.sub, cell, grid); break;
    case app::SettingsRowKind::NoComposites:
        cell.text(roles.dim, sw_ui("No composites yet \u2014 press n or Enter below to create one"));
        break;
    case app::SettingsRowKind::NewComposite:
        if (state.accounts_window.composite_input == app::COMPOSITE_INPUT_NEW) {
            cell.text(roles.prompt, "+ \u2039 ");
            cell.safe(roles.prompt, state.accounts_window.edit_text);
            cell.text(roles.prompt, "\u258F \u203A");
            cell.text(roles.dim, sw_ui("  Enter creates \u00B7 Esc"));
            break;
        }
        cell.text(roles.prompt, sw_ui("+ new composite"));
        break;
    case app::SettingsRowKind::CheckerDomain: sw_checker_domain_row(state, row.sub, cell); break;
    case app::SettingsRowKind::ThemeGroup:
        cell.text(roles.prompt, "\u258C ");
        cell.text(roles.heading, sw_ui(row.sub == 0 ? "Dark" : "Light"), true);
        break;
    case app::SettingsRowKind::AskUsage: {
        // While the answers come in: how many of the asked accounts answered.
        const uint32_t asked = state.accounts_window.accounts_asked;
        std::string progress;
        // Nothing is added before accounts have been asked, and the row then shows its label and
        // key alone.
        if (asked > 0)
            progress = " \u00B7 " + std::to_string(state.accounts_window.accounts_answered) +
                       std::string(sw_ui(" of ")) + std::to_string(asked) + std::string(sw_ui(" answered"));
        sw_action_row(cell, sw_ui("\u21BB Ask every account's usage"), progress, "F5");
        break;
    }
    case app::SettingsRowKind::AddAccount: sw_action_row(cell, sw_ui("+ Add an account"), {}, "^N"); break;
    case app::SettingsRowKind::SignInSignedOut:
        cell.text(roles.prompt, state::translate_filled("\u2192 Sign in the signed out ({})",
                                                        {std::to_string(app::signed_out_account_names(state).size())}));
        break;
    case app::SettingsRowKind::Import: {
        // The other installation's name is the host's own word ("Windows"), drawn as text.
        std::string label(sw_ui("\u21C4 Import from "));
        text::push_sanitized_text(state.accounts_window.import_label, label);
        sw_action_row(cell, label, {}, "F8");
        break;
    }
    }
    // Brings the row to its full width on all paths, also after a row function that returned
    // early. The borders and columns to the right depend on it. The final reset ends the
    // selection's background.
    cell.fill();
    line += roles.reset;
}

namespace {

// The Composites page: a column per composite shown, side by side, with its rows; a rule with
// the position among the composites when not all fit; "+ new composite" on the last line.
struct SwGrid {
    std::vector<app::SettingsRow> rows;
    // Each column is a block of `rows`, from its first index up to but not including its end. The
    // columns follow the order of the composites.
    std::vector<app::CompositeColumn> columns;
    // One entry per column on screen, so its size is also the number of composites shown. It may
    // be smaller than the number of columns.
    std::vector<uint64_t> widths;
    size_t first = 0; // the first composite shown
};

SwGrid sw_grid_layout(app::AppState& state, uint64_t page, uint64_t body)
{
    app::SettingsWindow& window = state.accounts_window;
    SwGrid grid;
    grid.rows = app::settings_rows(state);
    grid.columns = app::settings_composite_columns(grid.rows);
    // Called before the column and the scroll positions are read below, and after the rows are
    // built.
    app::settings_composite_column_follow(state);
    if (grid.columns.empty())
        return grid;
    grid.widths = composites_grid_widths(page, grid.columns.size());
    // The scroll moves just enough to bring the column into view. With 3 shown from column 1 and
    // the keys in column 5, the scroll becomes 5 + 1 - 3 = 3, and columns 3 to 5 are drawn.
    const size_t shown = grid.widths.size();
    // The column the keys move in stays in view, and so does the selected row in its column.
    if (window.composite_column < window.column_scroll)
        window.column_scroll = window.composite_column;
    else if (window.composite_column >= window.column_scroll + shown)
        window.column_scroll = window.composite_column + 1 - shown;
    // Composites may have been removed since the last frame, so the start is held back to leave no
    // empty columns at the right. There are never more widths than columns here, so the
    // subtraction cannot wrap.
    grid.first = std::min(window.column_scroll, grid.columns.size() - shown);
    // The last two body lines belong to the rule and the "+ new composite" row, so a column
    // scrolls within the rest.
    const uint64_t lines = body > 2 ? body - 2 : 0;
    if (const std::optional<size_t> at = app::settings_selected(state); at && lines > 0)
        if (const std::optional<size_t> column = app::settings_composite_column_of(grid.columns, *at)) {
            // The selected index counts over all rows, while the scroll counts within one column,
            // so the column's start is taken off first. A scroll position must exist for this
            // column. The selection on the last row belongs to no column and moves nothing.
            const size_t offset = *at - grid.columns[*column].first;
            size_t& scroll = window.column_scrolls[*column];
            if (offset < scroll)
                scroll = offset;
            else if (offset >= scroll + lines)
                scroll = offset + 1 - lines;
        }
    return grid;
}

// The rule over "+ new composite": "┴" where the columns meet, and the position among the
// composites at its end when some are hidden.
void sw_grid_rule(const WindowRoles& roles, const SwGrid& grid, uint64_t page, std::string& line)
{
    const size_t total = grid.columns.size();
    const size_t shown = grid.widths.size();
    std::string position;
    uint64_t position_cells = 0;
    // With 3 of 7 composites shown from the third, the text is " ◀ 3–5/7 ▶", which is 10 cells:
    // one blank, 2 for each arrow and 5 for the numbers. The cells are added up by hand because
    // the string also holds style sequences.
    if (shown < total) {
        const bool left = grid.first > 0;
        const bool right = grid.first + shown < total;
        std::string numbers = std::to_string(grid.first + 1);
        if (shown > 1)
            numbers += "\u2013" + std::to_string(grid.first + shown);
        numbers += "/" + std::to_string(total);
        position_cells = 1 + (left ? 2 : 0) + console::styled_text_width(numbers) + (right ? 2 : 0);
        position = " ";
        if (left)
            position += std::string(roles.prompt) + "\u25C0 " + std::string(roles.dim);
        position += numbers;
        if (right)
            position += std::string(roles.prompt) + " \u25B6";
        // A position wider than the page is dropped whole, which also keeps the subtraction below
        // from wrapping.
        if (position_cells > page) {
            position.clear();
            position_cells = 0;
        }
    }
    line += roles.dim;
    uint64_t left = page - position_cells;
    // Walks the same widths as sw_grid_line and puts "┴" where that function draws "│", so the
    // joints meet the dividers. It stops where the position text begins.
    for (size_t j = 0; j < shown && left > 0; ++j) {
        if (j != 0) {
            line += "\u2534";
            --left;
        }
        const uint64_t cells = std::min(grid.widths[j], left);
        sw_push_rule(line, cells);
        left -= cells;
    }
    sw_push_rule(line, left);
    line += position;
    line += roles.reset;
}

// Body line r of the grid, P columns wide; sets the cursor on the highlighted cell.
void sw_grid_line(const app::AppState& state, const WindowRoles& roles, const SwGrid& grid, uint64_t r,
                  uint64_t body, uint64_t page, uint64_t page_start, std::string& line,
                  std::optional<std::pair<size_t, uint64_t>>& cursor, size_t line_index)
{
    const app::SettingsWindow& window = state.accounts_window;
    const std::optional<size_t> selected = app::settings_selected(state);
    const bool focused = !window.card_focus && !window.sections_focus;
    // The bottom line is the last of the rows, which belongs to no column and takes the whole page
    // width. The rows must not be empty here.
    if (r + 1 == body) {
        // Written as an addition on the left so that no subtraction from the row count is needed.
        const bool on = selected && *selected + 1 == grid.rows.size();
        settings_row_draw(state, roles, grid.rows.back(), on, page, line);
        if (on && focused)
            cursor = std::pair<size_t, uint64_t>(line_index, page_start);
        return;
    }
    if (r + 2 == body) {
        if (grid.columns.empty()) {
            line += roles.dim;
            sw_push_rule(line, page);
            line += roles.reset;
        } else {
            sw_grid_rule(roles, grid, page, line);
        }
        return;
    }
    if (grid.columns.empty()) {
        SwCell cell{line, roles, page};
        if (r == 0) {
            cell.text(roles.dim, "  ");
            cell.text(roles.dim, sw_ui("No composites yet \u2014 press n or Enter below to create one"));
        }
        cell.fill();
        return;
    }
    // The screen column where the next grid column begins, kept so that the cursor can be put on
    // the selected cell. Each divider adds one to it.
    uint64_t column_start = page_start;
    for (size_t j = 0; j < grid.widths.size(); ++j) {
        if (j != 0) {
            line += roles.dim;
            line += "\u2502";
            line += roles.reset;
            ++column_start;
        }
        const size_t c = grid.first + j;
        const app::CompositeColumn& block = grid.columns[c];
        const size_t scroll = c < window.column_scrolls.size() ? window.column_scrolls[c] : 0;
        // The row for this line is the column's start plus its scroll plus the line. Past the
        // column's end the cell is filled with blanks, since the next column's rows follow there
        // in the same list.
        const size_t index = block.first + scroll + size_t(r);
        if (index < block.end) {
            const bool on = selected == index;
            settings_row_draw(state, roles, grid.rows[index], on, grid.widths[j], line, true);
            if (on && focused)
                cursor = std::pair<size_t, uint64_t>(line_index, column_start);
        } else {
            sw_push_spaces(line, grid.widths[j]);
        }
        column_start += grid.widths[j];
    }
}

std::string sw_section_label(const app::AppState& state, uint8_t item)
{
    // Numbers below the section count are sections. Anything else is the save entry, with a star
    // while there are unsaved changes.
    if (item < app::SETTINGS_SECTION_COUNT)
        return std::string(sw_ui(app::settings_section_title(item)));
    return std::string(sw_ui(state.settings_unsaved ? "Save *" : "Save"));
}

// One entry of the section list `width` cells wide; answers the cells used.
uint64_t sw_section_item_draw(const app::AppState& state, const WindowRoles& roles, uint8_t item, uint64_t width,
                           std::string& line)
{
    const app::SettingsWindow& window = state.accounts_window;
    const bool focused = window.sections_focus && item == window.section_cursor;
    const bool open = item == window.section;
    if (focused)
        line += roles.selected;
    // All the markers are three cells wide, so the labels do not move when an entry is opened or
    // gets the focus.
    std::string_view marker = focused ? "\u203A  " : "   ";
    if (open)
        marker = focused ? "\u203A\u25B8 " : " \u25B8 ";
    else if (item == app::SETTINGS_SAVE_ITEM)
        marker = focused ? "\u203A\u221A " : " \u221A ";
    const bool strong = open || (item == app::SETTINGS_SAVE_ITEM && state.settings_unsaved);
    const std::string_view role = strong || (focused && item != app::SETTINGS_SAVE_ITEM) ? roles.prompt : roles.dim;
    SwCell cell{line, roles, width, focused};
    cell.text(role, marker, strong);
    cell.text(role, sw_section_label(state, item), strong);
    // Without the focus the row is not padded, and the caller adds the blanks from the number
    // returned. A focused entry is filled here, as its background has to cover the whole width,
    // and so it answers the full width.
    if (!focused)
        return width - cell.left;
    cell.fill();
    line += roles.reset;
    return width;
}

// The section-list item on body line r of B lines, or none for a blank line.
std::optional<uint8_t> sw_section_item_on(const app::AppState& state, uint64_t r, uint64_t body, uint64_t rows)
{
    const app::SettingsWindow& window = state.accounts_window;
    if (body > 12) {
        if (r < app::SETTINGS_SECTION_COUNT)
            return uint8_t(r);
        if (r == (rows == 18 ? 12u : 13u))
            return app::SETTINGS_SAVE_ITEM;
        return std::nullopt;
    }
    if (r + 1 == body)
        return app::SETTINGS_SAVE_ITEM;
    const uint64_t s = window.sections_focus ? std::min<uint64_t>(window.section_cursor, 11) : window.section;
    const uint64_t k = s + 1 > body - 1 ? s + 1 - (body - 1) : 0;
    if (r + k < app::SETTINGS_SECTION_COUNT)
        return uint8_t(r + k);
    return std::nullopt;
}

} // namespace

std::string settings_card_title(const app::AppState& state)
{
    // The title follows the selected row, and an index that no longer fits the lists gives an
    // empty title. It is drawn over the card beside the page, and as the window's title when the
    // card takes the page's place.
    const std::optional<app::SettingsRow> selected = app::settings_selected_row(state);
    if (!selected)
        return {};
    const app::SettingsRow& row = *selected;
    const app::ModelsState& m = *state.models;
    const auto model_key = [&](size_t index) {
        return index < m.accounts_models.size() ? m.accounts_models[index].model : std::string();
    };
    const auto composite_name = [&](size_t index) {
        return index < m.composites.size() ? m.composites[index].name : std::string();
    };
    switch (row.kind) {
    case app::SettingsRowKind::Books: return std::string(sw_ui("books"));
    case app::SettingsRowKind::Skills: return std::string(sw_ui("skills"));
    case app::SettingsRowKind::Account:
        return row.sub < m.list_states.size() ? m.list_states[row.sub].account : std::string();
    case app::SettingsRowKind::AccountEntry:
        return row.sub < m.credential_rows.size() ? m.credential_rows[row.sub].address : std::string();
    case app::SettingsRowKind::Model: return model_key(row.sub);
    case app::SettingsRowKind::ModelGroup:
        return row.sub < m.model_groups.size() ? model_key(m.model_groups[row.sub].serving) : std::string();
    case app::SettingsRowKind::AskUsage: return std::string(sw_ui("every account's usage"));
    case app::SettingsRowKind::AddAccount: return std::string(sw_ui("a new account"));
    case app::SettingsRowKind::SignInSignedOut: return std::string(sw_ui("the signed out"));
    case app::SettingsRowKind::Import: return std::string(sw_ui("import"));
    case app::SettingsRowKind::TypedModel: return app::settings_search_text(state);
    case app::SettingsRowKind::Role: {
        // The model that holds the role, else the role's own name.
        const uint16_t role = app::role_row_bit(row);
        if (role == app::ROLE_ROTATION || role == app::ROLE_COUNCIL) {
            const std::vector<std::string>& list =
                role == app::ROLE_ROTATION ? state.settings.rotation : state.settings.council;
            const size_t member = app::role_row_member(row);
            // The add row of the ring or the council fails this test and goes on to the role's own
            // name below.
            if (member >= 1 && member <= list.size())
                return list[member - 1];
        } else if (std::string holder = app::settings_role_holder(state, role); !holder.empty()) {
            return holder;
        }
        const std::string_view label = app::settings_role_label(role);
        // The role's label begins with its badge, so the part after the first blank is taken. A
        // label without a blank is used whole.
        const size_t blank = label.find(' ');
        return std::string(blank == std::string_view::npos ? label : label.substr(blank + 1));
    }
    case app::SettingsRowKind::PermissionMode: return std::string(sw_mode_name(row.sub));
    case app::SettingsRowKind::Theme: return std::string(app::settings_theme_name(row.sub));
    case app::SettingsRowKind::Preference: return std::string(app::preference_key(uint8_t(row.sub)));
    case app::SettingsRowKind::Appearance: return "sidebar";
    case app::SettingsRowKind::CheckerDomain:
        return row.sub + 1 < agent::CHECKER_DOMAINS.size() ? std::string(agent::CHECKER_DOMAINS[row.sub + 1].key)
                                                           : std::string();
    case app::SettingsRowKind::CompositeMemberAccount: {
        const app::MemberAccountRef ref = app::member_account_of(row.sub);
        const std::vector<std::string> known = app::settings_machine_accounts(state);
        return ref.account < known.size() ? known[ref.account] : std::string();
    }
    case app::SettingsRowKind::Composite:
        return row.sub < state.accounts_panel.composites.size() ? state.accounts_panel.composites[row.sub]
                                                                 : std::string();
    case app::SettingsRowKind::CompositeEntry: return composite_name(row.sub);
    case app::SettingsRowKind::CompositeSource: {
        const size_t c = size_t(row.sub >> 32);
        const size_t source = size_t(row.sub & 0xffffffffu);
        return c < m.composites.size() && source < m.composites[c].sources.size()
                   ? m.composites[c].sources[source].account
                   : std::string();
    }
    case app::SettingsRowKind::CompositeOffer: {
        const std::vector<std::string> sources = app::settings_composite_sources(state);
        // The same mask as in sw_composite_offer_row, so an offer of one more source is titled
        // with the plain name of the account.
        const uint64_t source = row.sub & (app::COMPOSITE_OFFER_ANOTHER - 1);
        return source < sources.size() ? sources[source] : std::string();
    }
    case app::SettingsRowKind::NewComposite: return std::string(sw_ui("new composite"));
    case app::SettingsRowKind::NotBuilt:
    case app::SettingsRowKind::NothingFound:
    case app::SettingsRowKind::ProviderHeading:
    case app::SettingsRowKind::ListEnd:
    case app::SettingsRowKind::NoComposites:
    case app::SettingsRowKind::ThemeGroup: return {};
    }
    return {};
}

namespace {

std::string sw_window_title(const app::AppState& state, bool rail, bool card_instead)
{
    const app::SettingsWindow& window = state.accounts_window;
    // The order decides which title wins: the keys page, then the section list when it fills the
    // page, then the card in the page's place, then the role picker, then the section.
    if (window.keys_page)
        return std::string(sw_ui("Keys"));
    if (!rail && window.sections_focus)
        return std::string(sw_ui("Settings"));
    if (card_instead)
        return settings_card_title(state);
    if (window.role_picker)
        return "Who gets " + std::string(app::settings_role_label(*window.role_picker));
    return std::string(sw_ui(app::settings_section_title(window.section)));
}

// The top line: the rail's corner, the window's title over the page and, with the card beside
// the page, the card's title over the card.
void sw_top_line(const app::AppState& state, const WindowRoles& roles, bool rail, uint64_t page, uint64_t card,
                 bool card_instead, std::string& line)
{
    line += roles.dim;
    line += "\u256D";
    if (rail) {
        const uint64_t used = render::push_text_ellipsized(line, sw_ui(" settings "), SW_RAIL_CELL);
        sw_push_rule(line, SW_RAIL_CELL - std::min(SW_RAIL_CELL, used));
        line += "\u252C";
    }
    // Fills exactly `cells`: a blank, the title, a blank and a rule for the rest. The title is cut
    // one cell early so that the blank after it fits. With 42 cells and a title of 6, 34 cells of
    // rule follow. The unsaved note goes between the title and that blank when there is one to
    // show.
    const auto titled = [&](uint64_t cells, const std::string& title, bool unsaved) {
        uint64_t left = cells;
        line += ' ';
        left -= 1;
        line += roles.prompt;
        if (roles.colours_on())
            line += SW_BOLD;
        left -= std::min(left, render::push_text_ellipsized(line, title, left > 1 ? left - 1 : 0));
        line += roles.reset;
        line += roles.dim;
        if (unsaved)
            left -= std::min(left, render::push_text_ellipsized(line, sw_ui(" \u00B7 * unsaved "), left > 1 ? left - 1 : 0));
        if (left > 0) {
            line += ' ';
            left -= 1;
        }
        sw_push_rule(line, left);
    };
    // The page's part is two cells wider than its text, for the blank on each side of it. The
    // card's part is widened the same way, and the separator at the bottom uses the same sums.
    titled(page + 2, sw_window_title(state, rail, card_instead), state.settings_unsaved);
    if (card > 0) {
        line += "\u252C";
        titled(card + 2, settings_card_title(state), false);
    }
    line += "\u256E";
    line += roles.reset;
}

// The line of the window's box around one text: "│ text … │".
void sw_box_text_line(const WindowRoles& roles, std::string_view role, std::string_view text, uint64_t width,
                   std::string& line)
{
    line += roles.dim;
    line += "\u2502 ";
    line += role;
    // The borders and their blanks take 4 cells. At a width of 80 a text of 30 cells is followed
    // by 46 blanks. The comparison comes before the subtraction because the width is unsigned.
    const uint64_t used = width > 4 ? render::push_text_ellipsized(line, text, width - 4) : 0;
    line += roles.dim;
    sw_push_spaces(line, width > 4 + used ? width - 4 - used : 0);
    line += " \u2502";
    line += roles.reset;
}

// The account form's hint: what Enter does (save for a custom address, else sign in) and where
// Esc goes (back to the provider list for a new account, cancel for an edited one).
std::string_view sw_form_hint(const app::AccountForm& form)
{
    if (form.edited_account) {
        const std::string_view address = *form.edited_account;
        // The test wants the bare word or the word with a slash after it, so another name that
        // merely begins with "custom" is not taken for one.
        const bool custom = address == "custom" || address.starts_with("custom/");
        return custom && !form.access_key_mode && form.fields_stage
                   ? "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc cancel"
                   : "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc cancel";
    }
    // Before the fields stage the form is showing its list of providers, so the hint speaks of
    // searching and choosing.
    if (!form.fields_stage)
        return "type to search \u00B7 \u2191\u2193 move \u00B7 Enter choose \u00B7 Esc close";
    const app::ProviderChoice* provider = app::account_form_provider(form);
    return provider && provider->name == "custom" && !form.access_key_mode
               ? "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc back to the list"
               : "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc back to the list";
}

// The two saving form hints carry their own Russian twins; every other hint goes through the
// message tables.
std::string_view sw_hint_shown(std::string_view english)
{
    // The comparison is by the whole English text, so a change to a saving hint in sw_form_hint
    // must be made here as well. Otherwise the hint goes to the message tables like the others.
    if (state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates()) {
        if (english == "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc back to the list")
            return "\u2191\u2193 \u043F\u043E\u043B\u0435 \u00B7 \u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C "
                   "\u00B7 Enter \u0441\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C \u00B7 Esc \u043A "
                   "\u0441\u043F\u0438\u0441\u043A\u0443";
        if (english == "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc cancel")
            return "\u2191\u2193 \u043F\u043E\u043B\u0435 \u00B7 \u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C "
                   "\u00B7 Enter \u0441\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C \u00B7 Esc "
                   "\u043E\u0442\u043C\u0435\u043D\u0430";
    }
    return sw_ui(english);
}

bool sw_card_has(const std::vector<app::CardLine>& lines, std::initializer_list<app::CardLineKind> kinds)
{
    return std::any_of(lines.begin(), lines.end(), [&](const app::CardLine& line) {
        return std::find(kinds.begin(), kinds.end(), line.kind) != kinds.end();
    });
}

// The card lines that ←/→ choose among (an effort, a policy, a model, a switch and its moment).
constexpr std::initializer_list<app::CardLineKind> SW_CHOOSER_LINES = {
    app::CardLineKind::ModelEffort, app::CardLineKind::Policy, app::CardLineKind::SourceModel,
    app::CardLineKind::Effort,      app::CardLineKind::Switch, app::CardLineKind::SwitchAt};

} // namespace

std::string_view settings_card_hint(const app::AppState& state, uint64_t width)
{
    const app::SettingsWindow& window = state.accounts_window;
    // While a value is being typed the keys mean something else, so this hint comes before any
    // that depends on the card's lines.
    if (window.pref_editing != app::PREFERENCE_NONE || window.composite_input != app::COMPOSITE_INPUT_CLOSED ||
        window.account_name_input)
        return "type the value \u00B7 Enter takes it \u00B7 Esc back";
    // The kinds of lines on the card choose the hint, so it keeps up with whatever card the
    // selected row has. Below 60 cells there is one short text for all kinds. The text is returned
    // in English and translated by sw_hint_shown.
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    // A value stepped with ←/→ that also takes a typed value: a preference's, the output limit.
    if (sw_card_has(lines, {app::CardLineKind::PreferenceValue, app::CardLineKind::OutputLimit}))
        return width < 60 ? "\u2191\u2193 \u00B7 Enter press \u00B7 Esc back"
                          : "\u2191\u2193 move \u00B7 \u2190/\u2192 step \u00B7 type a value \u00B7 Enter press \u00B7 Esc back";
    if (width < 60)
        return "\u2191\u2193 \u00B7 Enter press \u00B7 Esc back";
    if (sw_card_has(lines, SW_CHOOSER_LINES))
        return "\u2191\u2193 move \u00B7 Enter press \u00B7 \u2190/\u2192 level \u00B7 the keys at the right \u00B7 Esc back";
    return "\u2191\u2193 move \u00B7 Enter press \u00B7 the keys at the right \u00B7 Esc back";
}

std::string_view settings_section_hint(const app::AppState& state, uint64_t width)
{
    const app::SettingsWindow& window = state.accounts_window;
    const bool searching = !app::settings_search_text(state).empty();
    switch (window.section) {
    case app::SETTINGS_MODELS:
        if (searching)
            return "\u2191\u2193 move \u00B7 Enter use \u00B7 \u2192 card \u00B7 Esc clears";
        return "\u2191\u2193 move \u00B7 type to search \u00B7 Enter use \u00B7 \u2192 accounts \u00B7 \u2190 sections "
               "\u00B7 F1 keys";
    case app::SETTINGS_ACCOUNTS: {
        const accounts::CredentialSource* account = app::settings_selected_account_entry(state);
        // An account that cannot be used is offered the sign-in on Enter instead of the card, in
        // step with the words drawn on its row.
        if (account && app::account_sign_in_state(state, *account) != app::AccountSignIn::Usable)
            return "\u2191\u2193 move \u00B7 Enter sign in \u00B7 \u2192 card \u00B7 \u2190 sections \u00B7 Esc close";
        return "\u2191\u2193 move \u00B7 Enter card \u00B7 \u00AB+ Add an account\u00BB adds \u00B7 \u2190 sections "
               "\u00B7 Esc close";
    }
    case app::SETTINGS_COMPOSITES: {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        const std::optional<size_t> at = app::settings_selected(state);
        // With no selection, or one past the rows, the kind is taken as a composite's. The tests
        // below that read rows[*at] first ask for another kind, so they run only when the index is
        // known to be good.
        const app::SettingsRowKind kind = at && *at < rows.size() ? rows[*at].kind : app::SettingsRowKind::CompositeEntry;
        if (kind == app::SettingsRowKind::CompositeMemberAccount)
            return "Tab col \u00B7 Enter in/out \u00B7 ^L in \u00B7 ^B ask \u00B7 F2 name \u00B7 ^X forget \u00B7 \u2192 card";
        if (kind == app::SettingsRowKind::CompositeOffer && (rows[*at].sub & app::COMPOSITE_OFFER_ANOTHER) != 0)
            return "Enter adds one more source of this provider";
        if (kind == app::SettingsRowKind::CompositeSource || kind == app::SettingsRowKind::CompositeOffer)
            return "Tab col \u00B7 Enter in/out \u00B7 F2 model \u00B7 n new \u00B7 \u2192 card";
        if (kind == app::SettingsRowKind::NewComposite)
            return "Enter or n names a new composite \u00B7 Tab col";
        return "\u2191\u2193 row \u00B7 Tab col \u00B7 Enter policy \u00B7 F2 rename \u00B7 n new \u00B7 ^X del \u00B7 \u2192 card";
    }
    case app::SETTINGS_ROLES:
        return "\u2191\u2193 move \u00B7 Enter use or change \u00B7 \u2192 card \u00B7 \u2190 sections \u00B7 F1 keys "
               "\u00B7 Esc close";
    case app::SETTINGS_PERMISSIONS:
        return "\u2191\u2193 move \u00B7 Enter choose \u00B7 \u2190 sections \u00B7 Esc close";
    case app::SETTINGS_SESSION:
    case app::SETTINGS_AGENTS:
    case app::SETTINGS_INTEGRATIONS:
    case app::SETTINGS_GOAL:
        if (searching)
            return "\u2191\u2193 move \u00B7 Enter change \u00B7 Esc clears";
        // A wide window has room to explain the "↻" and "⏻" marks of the preference rows. A
        // narrower one mentions the search instead.
        return width >= 76 ? "\u2191\u2193 move \u00B7 Enter change \u00B7 \u2190 sections \u00B7 Esc close \u00B7 \u21BB live "
                             "\u00B7 \u23FB next start"
                           : "\u2191\u2193 move \u00B7 type to search \u00B7 Enter change \u00B7 \u2190 sections \u00B7 Esc close";
    case app::SETTINGS_APPEARANCE:
        if (searching)
            return "\u2191\u2193 move \u00B7 Enter change \u00B7 Esc clears";
        return "\u2191\u2193 try on \u00B7 Enter choose \u00B7 \u2190 sections \u00B7 Esc close";
    case app::SETTINGS_BOOKS:
        return "Enter \u2014 the books' window: s \u2014 the shelf, Space \u2014 a book on or off \u00B7 \u2190 sections "
               "\u00B7 Esc close";
    case app::SETTINGS_SKILLS:
        return "Enter \u2014 skills catalog and cards \u00B7 \u2190 sections \u00B7 Esc close";
    default:
        return "\u2191\u2193 move \u00B7 \u2190 sections \u00B7 Esc close";
    }
}

std::string_view settings_hint_text(const app::AppState& state, uint64_t width)
{
    // The checks run from what holds the keyboard most closely to what holds it least: the form,
    // the keys page, the section list, a value being typed, the card, the role picker and at last
    // the section. A new mode has to be placed by the same rule.
    const app::SettingsWindow& window = state.accounts_window;
    if (window.account_form)
        return sw_form_hint(*window.account_form);
    if (window.keys_page)
        return "\u2191\u2193 scroll \u00B7 Esc back";
    if (window.sections_focus)
        return width < 60 ? "\u2191\u2193 \u00B7 Enter open \u00B7 Esc close"
                          : "\u2191\u2193 section \u00B7 Enter or \u2192 open \u00B7 Esc close";
    if (window.composite_input != app::COMPOSITE_INPUT_CLOSED || window.account_name_input)
        return "type the value \u00B7 Enter takes it \u00B7 Esc back";
    if (window.card_focus) {
        // True when the card belongs to an opened model group and nothing is searched, picked or
        // typed. Its hints differ from the usual card's: most of them also name ← as a way back.
        const bool model_group = window.section == app::SETTINGS_MODELS && app::settings_search_text(state).empty() &&
                                 !window.role_picker && state.models->expanded_group &&
                                 window.pref_editing == app::PREFERENCE_NONE;
        if (!model_group)
            return settings_card_hint(state, width);
        if (width < 60)
            return "\u2191\u2193 \u00B7 Enter press \u00B7 \u2190 or Esc back";
        return sw_card_has(app::settings_card_lines(state), {app::CardLineKind::ModelEffort})
                   ? "\u2191\u2193 move \u00B7 Enter press \u00B7 \u2190/\u2192 level \u00B7 the keys at the right \u00B7 Esc back"
                   : "\u2191\u2193 move \u00B7 Enter press \u00B7 the keys at the right \u00B7 \u2190 or Esc back";
    }
    // Comes before the role picker, so a narrow window shows this short hint there too.
    if (width < 60)
        return "Enter use \u00B7 \u2192 card \u00B7 \u2190 sections";
    if (window.role_picker)
        return "Enter gives the role \u00B7 type to filter \u00B7 Esc back";
    return settings_section_hint(state, width);
}

namespace {

} // namespace

std::vector<uint64_t> composites_grid_widths(uint64_t page, size_t composites)
{
    // A column needs 28 cells and its divider one more, and there is a divider less than there are
    // columns, hence page + 1 over 29. A page of 57 cells fits two columns of 28. The upper bound
    // is kept at 1 or more because clamp needs its bounds in order, so even with no composites one
    // width comes back.
    const uint64_t shown = std::clamp<uint64_t>((page + 1) / 29, 1, std::max<uint64_t>(composites, 1));
    // The cells left for text once the dividers are taken out. A page of 100 with five composites
    // shows three: 98 cells of text give 33, 33 and 32, and two dividers make 100 again. The first
    // columns take the cells that do not divide evenly.
    const uint64_t text = page + 1 > shown ? page + 1 - shown : 0;
    std::vector<uint64_t> widths(shown, text / shown);
    for (uint64_t j = 0; j < text % shown; ++j)
        ++widths[j];
    return widths;
}

WindowDrawn settings_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                                 render::FrameLines& lines)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // Height and too_small are written to the window state before the early return, so they are up
    // to date in a frame that shows just the notice as well.
    window.height = rows;
    window.too_small = rows < SW_MIN_ROWS || width < SW_MIN_WIDTH;
    if (window.too_small)
        return window_too_small(sw_ui("models: make the window larger; Esc closes"), width, lines);

    WindowDrawn drawn;
    drawn.drawn = true;
    // Read before the first line is added, so it names the window's top line.
    drawn.top = lines.count;
    const bool rail = width >= SETTINGS_RAIL_FROM;
    const uint64_t inner = rail ? width - SETTINGS_RAIL_COLUMNS : width;
    // Four cells go to the borders and the blanks inside them. The minimum width checked above
    // keeps this from wrapping.
    const uint64_t page = inner - 4;
    const uint64_t body = rows - 5;

    // The account rows draw what the limit registry knows now.
    if (window.section == app::SETTINGS_ACCOUNTS || window.section == app::SETTINGS_COMPOSITES) {
        // The clock gives milliseconds and the snapshot wants seconds. The refresh runs before the
        // rows are built and drawn, so they all see the same figures.
        app::settings_usage_status_refresh(state, platform::unix_time_millis() / 1000);
    }
    const std::vector<app::SettingsRow> list = app::settings_rows(state);
    // Needs the finished row list, and must run before the grid is drawn, where the member rows
    // look up their checks.
    if (window.section == app::SETTINGS_COMPOSITES)
        app::settings_member_checks_refresh(state, list);
    const std::optional<size_t> selected = app::settings_selected(state);
    const bool searchable = app::settings_section_searchable(window.section);
    // The search line and the rule under it. Sections that cannot be searched give both lines to
    // the list.
    const uint64_t header = searchable ? 2 : 0;
    const uint64_t shown = body > header ? body - header : 0;
    // The selected row stays in view.
    if (selected) {
        // Scrolls just far enough. With 10 rows shown from 0 and row 14 selected, the first row
        // becomes 14 + 1 - 10 = 5, which puts the selection on the last line.
        if (*selected < window.first_row)
            window.first_row = *selected;
        else if (shown > 0 && *selected >= window.first_row + shown)
            window.first_row = *selected + 1 - shown;
    }
    // A search or a change of section can leave a list shorter than the old scroll position. The
    // list then starts from the top again instead of showing an empty page.
    if (window.first_row >= list.size())
        window.first_row = 0;
    const bool figures = window.section == app::SETTINGS_MODELS && sw_figures_shown(state, list, window.first_row, shown);

    // The card beside the page, or in its place on a narrow window while it has the focus. The
    // composites' grid, and the Models list while nothing is searched or given, take the whole
    // page until the card is opened.
    const bool composites = window.section == app::SETTINGS_COMPOSITES;
    const bool whole_page =
        composites || (window.section == app::SETTINGS_MODELS && app::settings_search_text(state).empty() &&
                       !window.role_picker);
    // No card on the keys page, nor while the section list fills the page. A section that takes
    // the whole page gives way only once the card has the focus.
    const bool card_beside = !window.keys_page && !(window.sections_focus && !rail) && inner >= SW_CARD_FROM &&
                             (!whole_page || window.card_focus);
    const uint64_t card_width =
        card_beside ? std::clamp<uint64_t>(inner * 2 / 5, SW_CARD_NARROWEST, SW_CARD_WIDEST) : page;
    // The 7 cells are a border and a blank at each side and " │ " between the list and the card.
    // An inner width of 100 gives a card of 40 and a list of 53.
    const uint64_t list_width = card_beside ? inner - card_width - 7 : page;
    // The lines are asked for at a width of one cell just to learn whether there are any. A card
    // with nothing to show leaves the page in place even though it has the focus.
    const bool card_instead = !window.keys_page && !card_beside && window.card_focus &&
                              !settings_card_screen_lines(state, roles, 1).empty();
    CardScreen card_screen = card_beside || card_instead ? settings_card_screen(state, roles, card_width) : CardScreen();
    // A card taller than its column is shown from where its cursor stays in view.
    std::vector<std::string> card = std::move(card_screen.lines);
    const size_t card_first = std::min(card.size(), settings_card_first_shown(card_screen, body));
    // The scrolled-off lines are removed from the front, so card line r can be drawn on body line
    // r. The focused line's number still counts from the old start and is shifted below.
    card.erase(card.begin(), card.begin() + card_first);
    // The focused card line's row among the body lines, for the cursor.
    const std::optional<size_t> card_cursor_row =
        window.card_focus && (card_beside || card_instead) && card_screen.focused >= card_first &&
                card_screen.focused - card_first < card.size()
            ? std::optional<size_t>(card_screen.focused - card_first)
            : std::nullopt;
    std::optional<std::pair<size_t, uint64_t>> card_cursor_at;

    // The account form's box, centred over the window, the rail too.
    std::vector<std::string> form_box;
    uint64_t form_top = 0;
    uint64_t form_left = 0;
    uint64_t form_width = 0;
    std::optional<std::pair<size_t, uint64_t>> form_cursor;
    std::optional<std::pair<size_t, uint64_t>> form_cursor_at;
    if (window.account_form && !window.keys_page && width >= SW_MIN_WIDTH) {
        form_width = account_form_width(window.account_form->providers, width);
        form_box = account_form_box_lines(*window.account_form, roles, form_width, body, &form_cursor);
        // A box with no room for a line between its borders is dropped. An empty box covers no
        // body line in the loop below, so the page is drawn as usual and keeps its own cursor.
        if (form_box.size() < 3)
            form_box.clear();
        form_top = (body - std::min<uint64_t>(body, form_box.size())) / 2;
        form_left = std::max<uint64_t>((width - form_width) / 2, 1);
    }
    SwGrid grid;
    // Moves the scroll positions as well as measuring, so it has to come before the body loop,
    // which draws from them.
    if (composites)
        grid = sw_grid_layout(state, list_width, body);
    if (card_beside)
        sw_top_line(state, roles, rail, list_width, card_width, false, render::frame_next_line(lines));
    else
        sw_top_line(state, roles, rail, page, 0, card_instead, render::frame_next_line(lines));
    // Without a rail the section list takes the page's place while it has the focus.
    const bool page_sections = !rail && window.sections_focus && !window.keys_page;
    for (uint64_t r = 0; r < body; ++r) {
        std::string& line = render::frame_next_line(lines);
        line += roles.dim;
        line += "\u2502";
        if (r >= form_top && r < form_top + form_box.size()) {
            // Inside the form's box the page behind it is not drawn.
            if (form_cursor && form_cursor->first == r - form_top)
                form_cursor_at = std::pair<size_t, uint64_t>(lines.count - 1, form_left + form_cursor->second);
            sw_push_spaces(line, form_left - 1);
            line += form_box[r - form_top];
            line += roles.reset;
            line += roles.dim;
            // Fills from the box to the right border. At a width of 100 a box of 60 starts at
            // column 20, so 19 blanks stand on each side between it and the border.
            sw_push_spaces(line, width - 1 - std::min(width - 1, form_left + form_width));
            line += "\u2502";
            line += roles.reset;
            continue;
        }
        if (rail) {
            line += roles.reset;
            uint64_t used = 0;
            if (const std::optional<uint8_t> item = sw_section_item_on(state, r, body, rows))
                used = sw_section_item_draw(state, roles, *item, SW_RAIL_CELL, line);
            sw_push_spaces(line, SW_RAIL_CELL - std::min(SW_RAIL_CELL, used));
            line += roles.reset;
            line += roles.dim;
            line += "\u2502 ";
        } else {
            line += " ";
        }
        line += roles.reset;
        if (window.keys_page) {
            // The keys page scrolls by its own position. Past its last line only blanks are drawn.
            const size_t at = window.keys_first + size_t(r);
            uint64_t used = 0;
            if (at < app::SETTINGS_KEYS_PAGE_LINES) {
                line += roles.dim;
                used = render::push_text_ellipsized(line, app::SETTINGS_KEYS_PAGE[at], page);
            }
            if (r == 0)
                drawn.cursor = std::pair<size_t, uint64_t>(lines.count - 1, rail ? 18 : 2);
            sw_push_spaces(line, page - std::min(page, used));
        } else if (page_sections) {
            uint64_t used = 0;
            if (const std::optional<uint8_t> item = sw_section_item_on(state, r, body, rows)) {
                used = sw_section_item_draw(state, roles, *item, page, line);
                if (*item == window.section_cursor)
                    drawn.cursor = std::pair<size_t, uint64_t>(lines.count - 1, 2);
            }
            sw_push_spaces(line, page - std::min(page, used));
        } else if (card_instead) {
            // The body line is compared with an optional, so a card without a focused line in view
            // matches none. The position is kept aside and set after the loop, as the form may
            // still replace it.
            if (card_cursor_row == r)
                card_cursor_at = std::pair<size_t, uint64_t>(lines.count - 1, (rail ? 18 : 2) + card_screen.cursor_column);
            if (r < card.size())
                line += card[r];
            else
                sw_push_spaces(line, page);
        } else if (composites) {
            sw_grid_line(state, roles, grid, r, body, list_width, rail ? 18 : 2, line, drawn.cursor, lines.count - 1);
        } else if (searchable && r == 0) {
            SwCell cell{line, roles, list_width};
            cell.text(roles.prompt, "\u2299 ");
            const std::string& search = app::settings_search_text(state);
            // The count stands at the right end of the search line, when it fits.
            const std::string count = app::settings_count_label(state);
            const uint64_t count_cells = console::styled_text_width(count);
            // The count is shown only when more than 24 cells remain beside it. It is reserved
            // before the search text is cut, so a long search does not push it out.
            const bool count_fits = !count.empty() && list_width > count_cells + 24;
            if (count_fits)
                cell.left -= count_cells + 1;
            if (search.empty()) {
                drawn.cursor = std::pair<size_t, uint64_t>(lines.count - 1, (rail ? 18 : 2) + 2);
                cell.text(roles.dim, sw_ui("type to search"));
            } else {
                const uint64_t before = cell.left;
                cell.safe(roles.text, search);
                // The cursor goes right after the text as drawn, past the 2 cells of the sign.
                // With the rail and a search of 3 cells that is column 18 + 2 + 3 = 23. Measuring
                // by the cells used keeps it right for wide characters and for text that was cut.
                drawn.cursor =
                    std::pair<size_t, uint64_t>(lines.count - 1, (rail ? 18 : 2) + 2 + (before - cell.left));
            }
            cell.fill();
            if (count_fits) {
                cell.left = count_cells + 1;
                cell.text(roles.dim, " " + count);
            }
        } else if (searchable && r == 1) {
            line += roles.dim;
            sw_push_rule(line, list_width);
        } else {
            const size_t index = window.first_row + size_t(r - header);
            if (index < list.size())
                settings_row_draw(state, roles, list[index], selected == index, list_width, line, false, figures);
            else
                sw_push_spaces(line, list_width);
        }
        if (card_beside && !page_sections) {
            line += roles.reset;
            line += roles.dim;
            line += " \u2502 ";
            line += roles.reset;
            // The card begins after the list and the three cells of the divider, which are added
            // to the column where the page starts.
            if (card_cursor_row == r)
                card_cursor_at = std::pair<size_t, uint64_t>(lines.count - 1, (rail ? 18 : 2) + list_width + 3 +
                                                                                 card_screen.cursor_column);
            if (r < card.size())
                line += card[r];
            else
                sw_push_spaces(line, card_width);
        }
        line += roles.reset;
        line += roles.dim;
        line += " \u2502";
        line += roles.reset;
    }
    // While the card has the focus the cursor is on its focused line; while the form is open it
    // is the form's.
    if (card_cursor_row)
        drawn.cursor = card_cursor_at;
    // Set last, so the form wins over the card and the page. If the form gave no cursor of its
    // own, none is left from the parts behind it.
    if (!form_box.empty())
        drawn.cursor = form_cursor_at;
    // The joints stand under the same dividers as in the top line, so the sums of cells must stay
    // equal in both places.
    std::string& separator = render::frame_next_line(lines);
    separator += roles.dim;
    separator += "\u251C";
    if (rail) {
        sw_push_rule(separator, SW_RAIL_CELL);
        separator += "\u2534";
    }
    if (card_beside) {
        sw_push_rule(separator, list_width + 2);
        separator += "\u2534";
        sw_push_rule(separator, card_width + 2);
    } else {
        sw_push_rule(separator, page + 2);
    }
    separator += "\u2524";
    separator += roles.reset;
    // Drawn even when there is no status, because the body height counts on this line. Any kind
    // other than 0 is shown as an error.
    sw_box_text_line(roles, window.status_kind != 0 ? roles.error : roles.dim, window.status_line, width,
                  render::frame_next_line(lines));
    // One question at a time takes the place of the key hint, in this order. The names come from
    // outside the program, so control characters are taken out before they are put into the
    // question, as the line's own cut does not do it.
    if (window.composite_removal) {
        std::string name;
        text::push_sanitized_text(*window.composite_removal, name);
        sw_box_text_line(roles, roles.warn,
                         state::translate_filled("delete the composite \u00AB{}\u00BB? y yes \u00B7 any other key no",
                                                 {name}),
                         width, render::frame_next_line(lines));
    } else if (window.model_removal) {
        std::string name;
        text::push_sanitized_text(window.model_removal->second, name);
        sw_box_text_line(roles, roles.warn,
                         state::translate_filled("remove \u00AB{}\u00BB? y yes \u00B7 any other key no", {name}),
                         width, render::frame_next_line(lines));
    } else if (window.account_sign_out) {
        std::string name;
        text::push_sanitized_text(*window.account_sign_out, name);
        sw_box_text_line(roles, roles.warn,
                         state::translate_filled("sign out \u00AB{}\u00BB? y yes \u00B7 any other key no", {name}),
                         width, render::frame_next_line(lines));
    } else if (window.account_question) {
        std::string name;
        text::push_sanitized_text(*window.account_question, name);
        // Any kind other than the question about storing history is worded as replacing a sign-in,
        // so a new kind needs a text of its own here.
        const std::string_view question =
            window.account_question_kind == app::ACCOUNT_QUESTION_STORE_AT_GOOGLE
                ? "store the history of \u00AB{}\u00BB at Google? y yes \u00B7 any other key no"
                : "replace the sign-in of \u00AB{}\u00BB with cursor-agent's? y yes \u00B7 any other key no";
        sw_box_text_line(roles, roles.warn, state::translate_filled(question, {name}), width,
                         render::frame_next_line(lines));
    } else
        sw_box_text_line(roles, roles.dim, sw_hint_shown(settings_hint_text(state, width)), width, render::frame_next_line(lines));
    std::string& bottom = render::frame_next_line(lines);
    bottom += roles.dim;
    bottom += "\u2570";
    // The two corners take the other two cells of the width.
    sw_push_rule(bottom, width - 2);
    bottom += "\u256F";
    bottom += roles.reset;
    return drawn;
}

} // namespace quarnel::screen
