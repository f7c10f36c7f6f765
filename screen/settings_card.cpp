// screen/settings_card.cpp: the card column's lines.
#include "screen/settings_card.h"
#include "screen/settings_card_cell.h"
#include "screen/settings_card_help.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "agent/permissions/checker_domain.h"
#include "app/models/settings_card.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_window.h"
#include "console/width.h"
#include "render/pipe_table.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

// Both limits count screen lines after wrapping, not card lines. What lies beyond them is dropped
// without a mark.
constexpr size_t CARD_HELP_LINES = 12;
constexpr size_t CARD_MESSAGE_LINES = 3;
// Cells from the start of a label to its value. "Name" takes 4 cells and gets 4 blanks; a label of
// 8 cells or more gets a single blank, so its value moves right instead of touching it.
constexpr uint64_t CARD_LABEL_COLUMN = 8;

// The value shown for a preference: the settings' own text for the text preferences, else the
// value text; " default" follows a value the preference does not hold of its own.
void push_value(CardCell& cell, const app::AppState& state, uint8_t id)
{
    const app::SettingsWindow& window = state.accounts_window;
    // The editor is tested first, so while a preference is being typed its stored value is not
    // drawn. The text comes from the window's edit_text, which the account name's editor draws
    // from as well; pref_editing decides whose it is here.
    if (window.pref_editing == id) {
        cell.text(cell.roles.prompt, "\u203A ");
        // The relay key is drawn as one star per character, counted as UTF-8 characters and not
        // bytes, so the stars keep pace with the typing while the key itself stays off the screen.
        if (id == app::PREFERENCE_RELAY_KEY)
            cell.text(cell.roles.text, std::string(text::utf8_char_count(window.edit_text), '*'));
        else
            cell.safe(cell.roles.text, window.edit_text);
        // The end mark has to stay the last piece of an edited value: settings_card_screen works
        // out the cursor column from the cells left after it.
        cell.text(cell.roles.prompt, "\u258F");
        return;
    }
    if (const std::optional<std::string> own = app::preference_own_text(state, id)) {
        cell.safe(cell.roles.text, state::translate_ui_text(*own));
        return;
    }
    // The optional is kept instead of being resolved at once, because it answers two questions:
    // which value to print, and whether " default" follows it.
    const std::optional<uint64_t> stored = app::preference_stored_value(state, id);
    cell.text(cell.roles.text, app::preference_value_text(id, stored.value_or(app::preference_default(id))));
    if (!stored)
        cell.text(cell.roles.dim, state::translate_ui_text(" default"));
}

// What a composite's card reads of the selected row: the composite, and the member source or
// the source's account row when the row is one.
struct CompositeCardRow {
    // The row is a copy, while the two pointers look into the composites of the state, so this
    // must not be kept across a change of those lists. `source` stays null on a row that is not a
    // member source.
    app::SettingsRow row;
    const accounts::CompositeAccount* composite = nullptr;
    const accounts::CompositeSource* source = nullptr;
};
// Finds the composite behind the selected row anew at each call. None comes back when nothing is
// selected or when the row belongs to no composite, and the drawing below has to cope with both.
std::optional<CompositeCardRow> composite_card_row(const app::AppState& state)
{
    const std::optional<app::SettingsRow> row = app::settings_selected_row(state);
    if (!row)
        return std::nullopt;
    CompositeCardRow out{*row};
    const std::vector<accounts::CompositeAccount>& composites = state.models->composites;
    const std::optional<size_t> c = app::settings_row_composite(state, out.row);
    if (!c)
        return std::nullopt;
    out.composite = &composites[*c];
    // The low 32 bits of `sub` are the source's index. It is checked against the list first: with
    // 2 sources an index of 2 leaves `source` null, and the card then reads the composite's own
    // values or the defaults.
    if (out.row.kind == app::SettingsRowKind::CompositeSource && (out.row.sub & 0xffffffffu) < out.composite->sources.size())
        out.source = &out.composite->sources[out.row.sub & 0xffffffffu];
    return out;
}

// The member's place among the composite's sources, or the account's in its source's list; none
// when it is in neither.
std::optional<std::pair<size_t, size_t>> composite_card_place(const app::AppState& state, const CompositeCardRow& at)
{
    // Places are counted from 1 for the reader, so index 0 of two sources gives "1 of 2".
    if (at.source)
        return std::pair<size_t, size_t>((at.row.sub & 0xffffffffu) + 1, at.composite->sources.size());
    if (at.row.kind != app::SettingsRowKind::CompositeMemberAccount)
        return std::nullopt;
    const app::MemberAccountRef ref = app::member_account_of(at.row.sub);
    const std::vector<std::string> known = app::settings_machine_accounts(state);
    // The row's number is decoded into two indexes, one into the composite's sources and one into
    // the machine's accounts. Both are checked before use, as the lists are read afresh here and
    // may be shorter than the number implies.
    if (ref.source >= at.composite->sources.size() || ref.account >= known.size())
        return std::nullopt;
    const accounts::SourceAccountPosition place =
        accounts::source_account_position(*at.composite, ref.source, known, known[ref.account]);
    // An account that its source does not use has no place. The caller draws this as an unchecked
    // box without a count.
    if (!place.found)
        return std::nullopt;
    return std::pair<size_t, size_t>(place.position + 1, place.count);
}

// The value of a setting line of a composite's card, between its angle quotes.
std::string composite_setting_value(const CompositeCardRow& at, app::CardLineKind kind)
{
    const accounts::CompositeAccount& composite = *at.composite;
    const std::string inherit(state::translate_ui_text("inherit"));
    switch (kind) {
    case app::CardLineKind::SourceModel:
        return at.source && !at.source->model.empty() ? at.source->model : std::string(state::translate_ui_text("default"));
    case app::CardLineKind::Effort:
        // The nearest setting wins: the source's own effort, then the composite's, then "default".
        // On a source's card a value taken from the composite gets a "=" in front, so a composite
        // set to "high" reads "=high" there and "high" on its own card.
        if (at.source && at.source->effort)
            return *at.source->effort;
        if (composite.effort)
            return (at.source ? "=" : "") + *composite.effort;
        return std::string(state::translate_ui_text("default"));
    case app::CardLineKind::Switch:
        return composite.switch_mode == accounts::SwitchMode::Inherit
                   ? inherit
                   : std::string(accounts::switch_mode_word(composite.switch_mode));
    case app::CardLineKind::SwitchAt:
        // A threshold of 80 reads "80%"; without one the line says "inherit". Zero is a set value
        // too and reads "0%", since the test is for presence.
        return composite.switch_at ? std::to_string(*composite.switch_at) + "%" : inherit;
    // The policy line does not come through here: composite_line_draw puts its sign, word and
    // explanation together itself.
    default: return {};
    }
}

// The Ctrl key a composite's card line stands for, drawn at its right end; empty for none.
std::string_view composite_line_key(const app::CardLine& card)
{
    switch (card.kind) {
    case app::CardLineKind::StartHere: return "^D";
    case app::CardLineKind::Effort: return "^T";
    case app::CardLineKind::Rename: return "F2";
    case app::CardLineKind::Delete: return "^X";
    // A `sub` of 1 is the move up; any other value counts as the move down.
    case app::CardLineKind::OrderMove: return card.sub == 1 ? "^\u2191" : "^\u2193";
    default: return {};
    }
}

// One line of a composite's, a source's or a source account's card: a checkbox ("[√] In the
// composite · 1 of 2"), a setting ("Policy  ‹ ↻ round-robin ›  the next pair after a failure"),
// an order line (its label) or a button ("[ Use now ]"), then its key at the right end.
void composite_line_draw(CardCell& cell, const app::AppState& state, const app::CardLine& card)
{
    // This may be empty, and each case allows for it: the checkboxes read unchecked and the
    // settings show empty angle quotes. The label comes from the card line alone, so it is drawn
    // either way.
    const std::optional<CompositeCardRow> at = composite_card_row(state);
    const std::string_view label = app::card_line_label(card);
    const std::string_view style = cell.highlighted ? cell.roles.prompt : cell.roles.text;
    constexpr std::string_view CHECKED = "[\u221A] ";
    constexpr std::string_view UNCHECKED = "[ ] ";
    switch (card.kind) {
    case app::CardLineKind::InComposite: {
        // One lookup serves both the box and the count, so a checked box and its "1 of 2" cannot
        // disagree.
        const std::optional<std::pair<size_t, size_t>> place = at ? composite_card_place(state, *at) : std::nullopt;
        cell.text(style, place ? CHECKED : UNCHECKED);
        cell.text(style, label);
        if (place)
            cell.text(cell.roles.dim, " \u00B7 " + std::to_string(place->first) +
                                          std::string(state::translate_ui_text(" of ")) + std::to_string(place->second));
        break;
    }
    case app::CardLineKind::Reserve:
        cell.text(style, at && at->source && at->source->reserve ? CHECKED : UNCHECKED);
        cell.text(style, label);
        break;
    case app::CardLineKind::Policy:
    case app::CardLineKind::SourceModel:
    case app::CardLineKind::Effort:
    case app::CardLineKind::Switch:
    case app::CardLineKind::SwitchAt: {
        const uint64_t start = cell.left;
        cell.text(style, label);
        // The label's width is taken from the cells it used up, which stays right for translated
        // text. "Policy" takes 6 of the 8 cells and gets 2 blanks.
        const uint64_t used = start - cell.left;
        cell.text(style, std::string(used < CARD_LABEL_COLUMN ? CARD_LABEL_COLUMN - used : 1, ' '));
        cell.text(style, "\u2039 ");
        if (!at) {
            cell.text(style, " \u203A");
            break;
        }
        // The other four settings have one value between the quotes. The policy goes on below,
        // where its sign and word stand inside the quotes and the explanation follows them.
        if (card.kind != app::CardLineKind::Policy) {
            cell.safe(style, composite_setting_value(*at, card.kind));
            cell.text(style, " \u203A");
            break;
        }
        static constexpr std::string_view SIGNS[] = {"\u25B8 ", "\u21BB ", "\u21C5 "};
        static constexpr std::string_view WHAT[] = {"the first pair with room", "the next pair after a failure",
                                                    "the least used pair"};
        // Both tables are indexed by the policy's numeric value, so their entries must keep the
        // order of the enum. The cap at 2 keeps an unexpected value inside the tables, where it
        // takes the last sign and explanation; the word is still asked for with the uncapped
        // policy.
        const size_t policy = std::min<size_t>(size_t(at->composite->policy), 2);
        cell.text(style, SIGNS[policy]);
        cell.text(style, accounts::composite_policy_word(at->composite->policy));
        cell.text(style, " \u203A  ");
        cell.text(cell.roles.dim, state::translate_ui_text(WHAT[policy]));
        break;
    }
    case app::CardLineKind::OrderMove: cell.text(style, label); break;
    default:
        cell.text(style, "[ ");
        cell.text(style, label);
        cell.text(style, " ]");
        break;
    }
    const std::string_view key = composite_line_key(card);
    const uint64_t key_width = console::styled_text_width(key);
    // The key is left out unless a blank fits on either side of it. With 10 cells left and the 2
    // cells of "F2", 7 blanks are written, then the key, and done() pads the last cell. The same
    // check keeps the unsigned subtraction from wrapping.
    if (!key.empty() && key_width + 2 <= cell.left) {
        cell.text(style, std::string(cell.left - key_width - 1, ' '));
        cell.text(cell.roles.dim, key);
    }
}

} // namespace

std::vector<std::string> settings_card_screen_lines(const app::AppState& state, const WindowRoles& roles,
                                                    uint64_t width)
{
    // Drops the focused line and the cursor column, for a caller that needs just the text.
    return settings_card_screen(state, roles, width).lines;
}

size_t settings_card_first_shown(const CardScreen& card, uint64_t rows)
{
    if (rows == 0 || card.focused < rows)
        return 0;
    return card.focused + 1 - size_t(rows);
}

// Turns card lines into screen lines, which are two different counts: a help text, a refusal or a
// model field can take several screen lines. A case that leaves the switch with `break` adds its
// one cell at the bottom of the loop; a case that has pushed its own lines uses `continue`.
CardScreen settings_card_screen(const app::AppState& state, const WindowRoles& roles, uint64_t width)
{
    CardScreen screen;
    std::vector<std::string>& out = screen.lines;
    const app::SettingsWindow& window = state.accounts_window;
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    // A row without card lines is explained instead.
    if (lines.empty()) {
        out = settings_card_help_lines(state, roles, width);
        return screen;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const app::CardLine& card = lines[i];
        // card_cursor counts card lines, so it is compared with `i`. The position handed back is
        // out.size(), taken before this line is pushed, because wrapped lines above it have
        // already shifted the screen count.
        const bool focused = window.card_focus && window.card_cursor == i;
        if (focused)
            screen.focused = out.size();
        // A focused line starts with the selection style, and the cell puts that style back after
        // each piece, as every piece ends in a reset.
        CardCell cell{focused ? std::string(roles.selected) : std::string(), roles, width, focused};
        switch (card.kind) {
        case app::CardLineKind::PreferenceHelp:
        case app::CardLineKind::DomainHelp: {
            // A domain's description is the checker's own English; the person reads it translated.
            const std::string_view help =
                card.kind == app::CardLineKind::DomainHelp
                    ? state::translate_ui_text(agent::CHECKER_DOMAINS[std::min<size_t>(card.sub + 1u, 8)].description)
                    : app::preference_help(card.sub);
            std::vector<std::string> wrapped = render::table_wrap_cell(help, width, width, roles.reset);
            if (wrapped.size() > CARD_HELP_LINES)
                wrapped.resize(CARD_HELP_LINES);
            for (const std::string& piece : wrapped) {
                CardCell help{{}, roles, width};
                help.text(roles.dim, piece);
                out.push_back(help.done());
            }
            // The pieces are already in the list. Going on to the shared push would add the unused
            // cell as a blank line.
            continue;
        }
        case app::CardLineKind::Heading: {
            // An empty heading is a plain rule, setting the last actions apart.
            if (!card.text.empty()) {
                cell.text(roles.dim, "\u2500 ");
                cell.text(roles.heading, state::translate_ui_text(card.text));
                cell.text(roles.dim, " ");
            }
            std::string rule;
            // The rule fills whatever the title left over: a 4-cell title with its dash and blanks
            // takes 7 of 20 cells, so 13 dashes follow. The string is built in full first, since
            // drawing it changes cell.left.
            for (uint64_t c = 0; c < cell.left; ++c)
                rule += "\u2500";
            cell.text(roles.dim, rule);
            break;
        }
        case app::CardLineKind::PreferenceValue: {
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            const uint64_t start = cell.left;
            cell.text(roles.text, app::card_line_label(card));
            const uint64_t used = start - cell.left;
            // A label as wide as the column (a Russian one) keeps a blank before its value.
            cell.text(roles.text, std::string(used < CARD_LABEL_COLUMN ? CARD_LABEL_COLUMN - used : 1, ' '));
            // The value has to be drawn before the cursor is placed, because the column is read
            // from the cells used. With a width of 30 and 12 cells left, 18 are used, so the end
            // mark stands at column 17 counted from 0.
            push_value(cell, state, card.sub);
            // The cursor stands on the typed text's end mark.
            if (focused && window.pref_editing == card.sub)
                screen.cursor_column = std::min<uint64_t>(width - cell.left, width) - (cell.left < width ? 1 : 0);
            break;
        }
        case app::CardLineKind::PreferenceToggle: {
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            // A toggle shows its state before its label, and reads the current value, so unlike
            // the value line it does not tell a default from a stored choice.
            cell.text(roles.text, app::preference_value_text(card.sub, app::preference_current_value(state, card.sub)));
            cell.text(roles.text, " ");
            cell.text(roles.text, app::card_line_label(card));
            break;
        }
        case app::CardLineKind::PreferenceDefault:
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            cell.text(roles.text, app::card_line_label(card));
            break;
        case app::CardLineKind::UseNow:
        case app::CardLineKind::InComposite:
        case app::CardLineKind::OrderMove:
        case app::CardLineKind::Policy:
        case app::CardLineKind::StartHere:
        case app::CardLineKind::SourceModel:
        case app::CardLineKind::Effort:
        case app::CardLineKind::Switch:
        case app::CardLineKind::SwitchAt:
        case app::CardLineKind::Duplicate:
        case app::CardLineKind::Reserve:
        case app::CardLineKind::Rename:
        case app::CardLineKind::Delete:
        case app::CardLineKind::ClearPause:
            // The focus marker is drawn here for all these kinds; composite_line_draw starts right
            // after it and measures its label from there.
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            composite_line_draw(cell, state, card);
            break;
        case app::CardLineKind::Field: {
            if (app::card_field_is_model(card.sub)) {
                // Neighbouring lines of the same kind and field form one group, and only the first
                // of them is told to show the label.
                const bool first = i == 0 || lines[i - 1].kind != card.kind || lines[i - 1].sub != card.sub;
                for (std::string& line : settings_card_model_field_lines(roles, state, card, first, width))
                    out.push_back(std::move(line));
                continue;
            }
            const app::CardField field = app::CardField(card.sub);
            const bool usage = app::card_field_carries_text(field);
            const accounts::CredentialSource* account = app::settings_row_account(state);
            // Usage fields bring their text in the card line and need no account. Any other field
            // reads from the account, and without one the line is still pushed, as blanks, so the
            // lines below keep their places.
            if (!account && !usage)
                break;
            // The usage windows share one label, on their first line.
            const bool first = field != app::CardField::Limits || i == 0 || lines[i - 1].kind != card.kind ||
                               lines[i - 1].sub != card.sub;
            const uint64_t start = cell.left;
            if (first)
                cell.text(roles.dim, state::translate_ui_text(app::card_field_name(field)));
            // On a later usage line no label was drawn, so `used` is 0 and all 8 blanks are
            // written, which lines its value up under the first.
            const uint64_t used = start - cell.left;
            // A label as wide as the column (a Russian one) keeps a blank before its value.
            cell.text(roles.dim, std::string(used < CARD_LABEL_COLUMN ? CARD_LABEL_COLUMN - used : 1, ' '));
            cell.safe(roles.text, usage ? card.text : app::card_field_value(*account, field));
            break;
        }
        case app::CardLineKind::AccountName: {
            // "Name    ‹ own name ›", or while it is typed the text with the cursor and its keys.
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            const uint64_t start = cell.left;
            cell.text(roles.text, app::card_line_label(card));
            const uint64_t used = start - cell.left;
            cell.text(roles.text, std::string(used < CARD_LABEL_COLUMN ? CARD_LABEL_COLUMN - used : 1, ' '));
            cell.text(roles.text, "\u2039 ");
            // While the name is typed the line ends here, with the text, the mark and the keys
            // that end the input; the stored name is not looked up.
            if (window.account_name_input) {
                cell.safe(roles.prompt, window.edit_text);
                cell.text(roles.prompt, "\u258F");
                cell.text(roles.text, " \u203A");
                cell.text(roles.dim, "  " + std::string(state::translate_ui_text("Enter keeps \u00B7 Esc")));
                break;
            }
            const accounts::CredentialSource* account = app::settings_row_account(state);
            // A row without an account and an account without a description both end up as "none".
            const std::optional<std::string_view> name =
                account ? app::settings_account_description(state, account->address) : std::nullopt;
            if (name)
                cell.safe(roles.prompt, *name);
            else
                cell.text(roles.dim, state::translate_ui_text("none"));
            cell.text(roles.text, " \u203A");
            break;
        }
        case app::CardLineKind::ImportCursorAgent:
        case app::CardLineKind::AccountEdit:
        case app::CardLineKind::History:
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            cell.text(roles.text, "[ ");
            cell.text(roles.text, app::card_line_label(card));
            cell.text(roles.text, " ]");
            break;
        case app::CardLineKind::Host: {
            // "Host    ‹ api.kimi.com ›": the choice the account's address stands for.
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            const uint64_t start = cell.left;
            cell.text(roles.text, app::card_line_label(card));
            const uint64_t used = start - cell.left;
            cell.text(roles.text, std::string(used < CARD_LABEL_COLUMN ? CARD_LABEL_COLUMN - used : 1, ' '));
            cell.text(roles.text, "\u2039 ");
            // Without an account the quotes stay empty, and the line keeps its shape.
            if (const accounts::CredentialSource* account = app::settings_row_account(state))
                cell.safe(roles.text, app::card_account_host_text(*account));
            cell.text(roles.text, " \u203A");
            break;
        }
        case app::CardLineKind::SignIn:
        case app::CardLineKind::SignOut:
        case app::CardLineKind::CheckBalance:
        case app::CardLineKind::RefreshCatalog:
        case app::CardLineKind::AddAccount: {
            // The action's Ctrl key stands at the right end.
            const std::string_view keyname = card.kind == app::CardLineKind::CheckBalance   ? "^B"
                                              : card.kind == app::CardLineKind::AddAccount ? "^N"
                                              : card.kind == app::CardLineKind::SignIn     ? "^L"
                                              : card.kind == app::CardLineKind::SignOut    ? "^X"
                                                                                           : "^G";
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            const std::string_view label = app::card_line_label(card);
            cell.text(roles.text, label);
            // The byte count serves as the width because these key names are plain ASCII. With 12
            // cells left, 10 blanks put the key on the last two. When the label leaves too little,
            // no blanks are added and the cell cuts the key.
            const uint64_t room = cell.left > keyname.size() ? cell.left - keyname.size() : 0;
            cell.text(roles.text, std::string(room, ' '));
            cell.text(roles.dim, keyname);
            break;
        }
        case app::CardLineKind::PreferenceMessage: {
            // A refusal wraps onto three lines at most, under the line it refuses.
            std::vector<std::string> wrapped = render::table_wrap_cell(
                state::translate_ui_text(window.pref_error), width > 2 ? width - 2 : 1, width > 2 ? width - 2 : 1,
                roles.reset);
            if (wrapped.size() > CARD_MESSAGE_LINES)
                wrapped.resize(CARD_MESSAGE_LINES);
            for (const std::string& piece : wrapped) {
                CardCell message{{}, roles, width};
                message.text(roles.error, "  ");
                message.text(roles.error, piece);
                out.push_back(message.done());
            }
            continue;
        }
        default:
            // The model's own lines and the role lines.
            cell.text(focused ? roles.prompt : roles.dim, focused ? "\u203A " : "  ");
            // The marker is already drawn, as that function expects.
            settings_card_model_line_draw(cell, state, card);
            break;
        }
        // done() moves the text out of the cell, so a cell is finished by this call and must not
        // be drawn into again.
        out.push_back(cell.done());
    }
    return screen;
}

} // namespace quarnel::screen
