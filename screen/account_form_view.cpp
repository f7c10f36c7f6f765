// screen/account_form_view.cpp: the account form's box: the provider list's search, count and
// rows, or the fields with their labels and values, the hint and the button.
#include "screen/account_form_view.h"

#include <algorithm>

#include "console/width.h"
#include "render/pipe_table.h"
#include "render/text_fit.h"
#include "render/value_formats.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::screen {

namespace {

using app::AccountForm;
using app::AccountFormField;
using F = AccountFormField;

// Width in terminal cells of the label column. Every literal in af_field_label except the button's
// is padded to it, and the button line writes this many blanks instead, so values and the button
// text start in the same column.
constexpr uint64_t AF_LABEL_CELLS = 11;
constexpr std::string_view AF_BOLD = "\x1b[1m";

// Looks an English interface text up for the language in use. The English wording is what the
// lookup is given, so a wording changed here has to be changed in the translations too.
std::string_view af_ui(std::string_view english) { return state::translate_ui_text(english); }
uint64_t af_cells(std::string_view text) { return console::styled_text_width(text); }

void af_spaces(std::string& line, uint64_t n) { line.append(n, ' '); }
void af_rule(std::string& line, uint64_t n)
{
    // The rule's character takes several bytes in UTF-8, so it is appended piece by piece; the
    // fill form of append repeats a single char only.
    for (uint64_t i = 0; i < n; ++i)
        line += "\u2500";
}

// One inside line being written: what is left of its width.
// `base`: the selection style of a focused line, written again after every reset.
struct AfInside {
    std::string line;
    // Cells still free, not bytes. Callers lower it for a while to hold room back for something at
    // the right edge, then put the true remainder back.
    uint64_t left;
    const WindowRoles& roles;
    // Empty for a line without focus; fill then writes plain blanks with no reset after them.
    std::string_view base = {};

    // Writes one styled piece, cut with an ellipsis when it is wider than what is left. The base
    // goes before the role because the previous piece ended in a reset, which also switched the
    // selection style off. The min keeps the unsigned remainder from wrapping below zero.
    void text(std::string_view role, std::string_view text)
    {
        line += base;
        line += role;
        left -= std::min(left, render::push_text_ellipsized(line, text, left));
        line += roles.reset;
    }
    // The same as text, for what a person typed or a file supplied: push_safe_ellipsized stands in
    // for the plain push. Use this one for form values.
    void safe(std::string_view role, std::string_view text)
    {
        line += base;
        line += role;
        left -= std::min(left, push_safe_ellipsized(line, text, left));
        line += roles.reset;
    }
    // Pads the line to its full inner width, so that the right border lands in the same column on
    // each line and the selection style reaches it. Call it last: nothing fits afterwards.
    void fill()
    {
        line += base;
        af_spaces(line, left);
        left = 0;
        if (!base.empty())
            line += roles.reset;
    }
};

// Each label padded to the label column, so its twin can be padded the same way.
std::string_view af_field_label(F field)
{
    // These literals are also the keys of the translation lookup, trailing blanks included, so
    // changing the padding changes the key.
    switch (field) {
    case F::Alias: return "alias      ";
    case F::SignIn: return "sign-in    ";
    case F::ApiType: return "api type   ";
    case F::Thinking: return "thinking   ";
    case F::Key: return "key        ";
    case F::BaseUrl: return "base url   ";
    case F::AccessKey: return "AccessKey  ";
    case F::Secret: return "secret     ";
    case F::Button: return "";
    }
    return "";
}

// The label as shown: padded to its column, and a label that fills it (a Russian one) keeps a
// blank before the value.
std::string af_padded_label(F field)
{
    std::string label(af_ui(af_field_label(field)));
    const uint64_t cells = af_cells(label);
    // An 8-cell label gets 3 blanks; one of 11 cells or more gets a single blank unless it already
    // ends in one. The column can therefore be wider than 11, which is why af_field_cursor
    // measures this result rather than adding the constant.
    label.append(cells < AF_LABEL_CELLS ? AF_LABEL_CELLS - cells : (label.ends_with(' ') ? 0 : 1), ' ');
    return label;
}

// One bullet per character of the secret, at most `room` of them. The secret's own bytes are never
// copied to the line, though its length shows.
std::string af_bullets(std::string_view secret, uint64_t room)
{
    std::string out;
    uint64_t n = 0;
    for (size_t i = 0; i < secret.size() && n < room; ++i)
        if ((uint8_t(secret[i]) & 0xC0) != 0x80) {
            out += "\u2022";
            ++n;
        }
    return out;
}

// The text of the sign-in chooser: the present choice between angle marks and, where there is
// another, the one the right arrow leads to. The result is English; the caller translates it. The
// tests go from the most particular provider to the general case, so their order matters.
std::string af_sign_in_value(const AccountForm& form)
{
    const app::ProviderChoice* provider = app::account_form_provider(form);
    if (!provider)
        return form.by_key ? "\u2039 by key \u203A" : "\u2039 by browser \u203A  (\u2192 by key)";
    // A provider that signs in through its own program has no choice to show, so the line explains
    // what will happen instead. Its sign-in note is used only when it has no note for named
    // accounts; otherwise an empty alias and a typed one get different texts.
    if (provider->own_program) {
        if (!provider->sign_in_note.empty() && provider->named_account_note.empty())
            return provider->sign_in_note;
        if (form.alias.empty())
            return "Enter continues in its program \u00B7 a name requests another account";
        return !provider->named_account_note.empty()
                   ? provider->named_account_note
                   : "`claude auth login` in its own profile; the signed-in email identifies the account";
    }
    // Three ways in a ring here: browser, key, cursor-agent's sign-in, then browser again. The
    // cursor-agent flag is looked at first, so it wins if by_key is set too. An account being
    // edited skips the ring and gets the general texts below.
    if (provider->name == "cursor" && !form.edited_account) {
        if (form.cursor_agent_sign_in)
            return "\u2039 cursor-agent's sign-in \u203A  (\u2192 by browser)";
        if (form.by_key)
            return "\u2039 by key \u203A  (\u2192 cursor-agent's sign-in)";
        return "\u2039 by browser \u203A  (\u2192 by key)";
    }
    // Without a subscription the key is the only way in, so no arrow to another is shown.
    if (form.by_key) {
        if (!provider->subscription)
            return "\u2039 by key \u203A";
        return provider->by_code ? "\u2039 by key \u203A  (\u2192 by code)" : "\u2039 by key \u203A  (\u2192 by browser)";
    }
    return provider->by_code ? "\u2039 by code \u203A  (\u2192 by key)" : "\u2039 by browser \u203A  (\u2192 by key)";
}

// The value of a field line: the text (outside text made safe) or its dim placeholder.
void af_field_value(const AccountForm& form, F field, AfInside& out, std::string_view role)
{
    const bool custom = app::account_form_custom(form);
    // Shared by the free-text fields: an empty value shows its translated placeholder dimmed, a
    // typed one goes through `safe` in the caller's role. Placeholders are passed in English.
    const auto value_or = [&](const std::string& text, std::string_view empty) {
        if (text.empty())
            out.text(out.roles.dim, af_ui(empty));
        else
            out.safe(role, text);
    };
    switch (field) {
    case F::Alias: {
        const app::ProviderChoice* provider = app::account_form_provider(form);
        std::string empty = "\u2014 the provider's main account";
        if (provider && provider->own_program)
            empty = !provider->sign_in_note.empty() ? provider->sign_in_note
                                                     : std::string("\u2014 sign in with `claude auth login`");
        value_or(form.alias, empty);
        return;
    }
    case F::SignIn: out.text(role, af_ui(af_sign_in_value(form))); return;
    case F::ApiType:
        out.text(role, form.anthropic_wire ? "\u2039 anthropic (/v1/messages) \u203A  (\u2192 openai)"
                                           : "\u2039 openai (/v1/chat/completions) \u203A  (\u2192 anthropic)");
        return;
    case F::Thinking:
        // The Russian placeholder names the value's word in Russian; the table of interface texts
        // has no such row.
        if (form.thinking.empty() && state::ui_language() == state::UiLanguage::Russian) {
            // The placeholder writes straight into the line, so the base, the role, the remaining
            // width and the reset are handled here by hand, in the same order as AfInside::text
            // does it.
            out.line += out.base;
            out.line += out.roles.dim;
            out.left -= std::min(out.left, render::settings_value_or_placeholder({}, out.left, out.line));
            out.line += out.roles.reset;
            return;
        }
        value_or(form.thinking, "\u2014 omit | disable | native:VALUE (optional)");
        return;
    case F::Key:
        // Only a custom provider's key may be left out, so only there does an empty key say so;
        // for others the value stays blank. The bullets are limited to out.left, which keeps a
        // long key from producing more than the line can take.
        if (custom && form.key.empty())
            out.text(out.roles.dim, af_ui("\u2014 optional"));
        else
            out.text(role, af_bullets(form.key, out.left));
        return;
    // The secret is kept in form.key, the same member the key field uses; af_field_cursor relies
    // on this as well.
    case F::Secret: out.text(role, af_bullets(form.key, out.left)); return;
    case F::BaseUrl:
        value_or(form.base_url, custom ? "\u2014 https://host/v1 (required)"
                                : form.edited_account ? "\u2014 empty: the provider's own address"
                                                      : "\u2014 optional; with the key left empty, changes a saved one's");
        return;
    case F::AccessKey:
        value_or(form.access_key_id, "\u2014 for the balance and the bill; both empty: forget the one kept");
        return;
    case F::Button: return;
    }
}

// Builds one field's line, exactly `inner` cells wide and without the frame: a two-cell marker,
// the label column, the value, then blanks. Focus shows twice, by the marker and by the selection
// style handed over as the base.
std::string af_field_line(const AccountForm& form, F field, const WindowRoles& roles, uint64_t inner)
{
    const bool focused = form.focus == field;
    AfInside out{{}, inner, roles, focused ? roles.selected : std::string_view()};
    // The button's label is blank: the focus marker stands before it as on the other fields.
    const std::string label = field == F::Button ? std::string(AF_LABEL_CELLS, ' ') : af_padded_label(field);
    if (focused)
        out.text(roles.prompt, "\u203A " + label);
    else
        out.text(roles.dim, "  " + label);
    if (field == F::Button) {
        std::string style(roles.prompt);
        // Bold is a raw escape sequence rather than a role, so it has to be left out explicitly
        // when colours are off.
        if (roles.colours_on())
            style += AF_BOLD;
        out.text(style, af_ui(app::account_form_button_text(form)));
    } else {
        af_field_value(form, field, out, roles.text);
    }
    out.fill();
    return out.line;
}

// Where the terminal cursor stands on a focused text field's line: after its text (after the
// label when it is empty); none on a chooser or the button.
std::optional<uint64_t> af_field_cursor(const AccountForm& form, F field, uint64_t inner)
{
    // Width of the value as it appears on screen: typed text is measured after safe_text, since
    // that can differ from the stored string, and a key by its number of characters, one bullet
    // each.
    uint64_t typed = 0;
    switch (field) {
    case F::Alias: typed = af_cells(safe_text(form.alias)); break;
    case F::Thinking: typed = af_cells(safe_text(form.thinking)); break;
    case F::BaseUrl: typed = af_cells(safe_text(form.base_url)); break;
    case F::AccessKey: typed = af_cells(safe_text(form.access_key_id)); break;
    case F::Key:
    case F::Secret: typed = text::utf8_char_count(form.key); break;
    case F::SignIn:
    case F::ApiType:
    case F::Button: return std::nullopt;
    }
    // The 2 is the focus marker. With an 11-cell label and the alias "work" this gives 2 + 11 + 4
    // = 17, and the box adds 2 more for its left border. Text longer than the line leaves the
    // cursor at the inner edge.
    return std::min<uint64_t>(2 + af_cells(af_padded_label(field)) + typed, inner);
}

// Short tag for the list's second column. Having its own program outranks a subscription, so a
// provider with both is tagged "cli".
std::string_view af_sign_in_tag(const app::ProviderChoice& choice)
{
    if (choice.own_program)
        return "cli";
    if (choice.subscription)
        return choice.by_code ? "code" : "browser";
    return "key";
}

// The inside of the box while a provider is being picked: the search line, a rule and exactly
// `list_rows` rows, blank ones included, so the box keeps its height whatever the search finds.
std::vector<std::string> af_provider_stage_lines(const AccountForm& form, const WindowRoles& roles, uint64_t inner,
                                              uint64_t list_rows)
{
    std::vector<std::string> lines;
    {
        AfInside out{{}, inner, roles};
        out.text(roles.prompt, "\u2299 ");
        const size_t matches = app::provider_list_match_count(form);
        const size_t total = form.providers.size();
        // Found among all: "providers" whatever the numbers; all alone: by their number.
        const std::string_view word =
            form.search.empty() ? state::choose_plural_form(state::lang_translates_now(), total, "provider", "providers")
                                : af_ui("providers");
        std::string count = form.search.empty()
                                ? std::to_string(total) + " " + std::string(word)
                                : std::to_string(matches) + "/" + std::to_string(total) + " " + std::string(word);
        const uint64_t count_cells = af_cells(count);
        // Room for the count and a two-cell gap is held back before the search text is written.
        // With 66 cells left and a 14-cell count, the text may take 50; if it takes 4, then 62
        // remain, 48 become blanks and the count ends at the right edge.
        const uint64_t room = out.left > count_cells + 2 ? out.left - count_cells - 2 : out.left;
        const uint64_t before = out.left;
        out.left = room;
        if (form.search.empty())
            out.text(roles.dim, af_ui("type to search"));
        else
            out.safe(roles.text, form.search);
        const uint64_t used = room - out.left;
        // Puts the held-back cells back: the true remainder is what was free before, less what the
        // text used.
        out.left = before - used;
        // False only when the line was too narrow to hold room back; the count is then dropped
        // rather than cut.
        if (out.left >= count_cells + 2) {
            af_spaces(out.line, out.left - count_cells);
            out.left = count_cells;
            out.text(roles.dim, count);
        }
        out.fill();
        lines.push_back(std::move(out.line));
    }
    {
        std::string line(roles.dim);
        af_rule(line, inner);
        line += roles.reset;
        lines.push_back(std::move(line));
    }
    // Column widths come from all providers, not just the matching ones, so the columns stay put
    // while the search narrows or the list scrolls.
    uint64_t name_cells = 0;
    uint64_t tag_cells = 0;
    for (const app::ProviderChoice& choice : form.providers) {
        name_cells = std::max(name_cells, af_cells(choice.name));
        tag_cells = std::max(tag_cells, af_cells(af_sign_in_tag(choice)));
    }
    const size_t matches = app::provider_list_match_count(form);
    for (uint64_t r = 0; r < list_rows; ++r) {
        AfInside out{{}, inner, roles};
        if (matches == 0) {
            if (r == 0)
                out.text(roles.dim, af_ui("nothing of that name"));
            out.fill();
            lines.push_back(std::move(out.line));
            continue;
        }
        // Rows count through the matches from the scroll position, while the index returned is one
        // into form.providers. Past the last match there is none and the row stays blank.
        const std::optional<size_t> index = app::provider_list_nth_match(form, form.list_scroll + r);
        if (!index) {
            out.fill();
            lines.push_back(std::move(out.line));
            continue;
        }
        const app::ProviderChoice& choice = form.providers[*index];
        // form.selected is an index into the whole provider list, so it is compared with *index
        // and not with the row number.
        const bool selected = *index == form.selected;
        std::string name = choice.name;
        name.append(name_cells - std::min(name_cells, af_cells(name)), ' ');
        std::string tag(af_sign_in_tag(choice));
        tag.append(tag_cells - std::min(tag_cells, af_cells(tag)), ' ');
        // `out` has no base on these rows, so the selection style is put in front of the role of
        // each piece instead.
        if (selected)
            out.text(std::string(roles.selected) + std::string(roles.prompt), "\u203A " + name);
        else
            out.text(roles.text, "  " + name);
        const std::string_view description = choice.description;
        // A description can carry a status after a middle dot. The separator is four bytes, two
        // blanks and a two-byte dot, hence the + 4 below. Without it the whole description is the
        // lead and the status is empty.
        const size_t dot = description.find(" \u00B7 ");
        const std::string_view lead = description.substr(0, dot);
        const std::string_view status = dot == std::string_view::npos ? std::string_view() : description.substr(dot + 4);
        const std::string_view base = selected ? roles.selected : std::string_view();
        out.text(std::string(base) + std::string(roles.dim), "  " + tag + "  ");
        const bool signed_in = status == "signed in";
        // "signed in" is drawn as a single check mark, so it counts as one cell; any other status
        // is measured in its translated form, the one that gets written.
        const uint64_t status_cells = signed_in ? 1 : af_cells(af_ui(status));
        // The same holding back as on the search line. With 40 cells left and a check mark, the
        // lead may take 37; if it takes 20, then 20 remain: 19 blanks and the mark.
        const uint64_t room = out.left > status_cells + 2 ? out.left - status_cells - 2 : out.left;
        const uint64_t before = out.left;
        out.left = room;
        out.text(std::string(base) + std::string(roles.dim), af_ui(lead));
        out.left = before - (room - out.left);
        if (!status.empty() && out.left >= status_cells + 2) {
            out.line += base;
            af_spaces(out.line, out.left - status_cells);
            out.left = status_cells;
            if (signed_in)
                out.text(std::string(base) + std::string(roles.prompt), "\u2713");
            else
                out.text(std::string(base) + std::string(roles.dim), af_ui(status));
        }
        // fill writes bare blanks when the line has no base, so the style is switched on before it
        // and reset after it; otherwise a selected row's highlight would stop at its last word.
        out.line += base;
        out.fill();
        out.line += roles.reset;
        lines.push_back(std::move(out.line));
    }
    return lines;
}

// The hint wrapped to the inner width, uncut; none when there is no width or no hint. The height,
// the layout and the drawing all wrap through here, and must pass the same width for their line
// counts to agree.
std::vector<std::string> af_hint_lines(const AccountForm& form, uint64_t inner)
{
    if (inner == 0)
        return {};
    const std::string hint(af_ui(app::account_form_hint(form)));
    if (hint.empty())
        return {};
    return render::table_wrap_cell(hint, inner, inner, {});
}

// The hint counts three lines at most.
uint64_t af_hint_counted(const std::vector<std::string>& wrapped) { return std::min<uint64_t>(wrapped.size(), 3); }

// Puts the side borders around a finished inside line. They add two cells on each side, which is
// why the inside is the box width less 4. The reset after the inside keeps its style off the right
// border.
std::string af_framed(const WindowRoles& roles, std::string inside)
{
    std::string line(roles.dim);
    line += "\u2502 ";
    line += roles.reset;
    line += inside;
    line += roles.reset;
    line += roles.dim;
    line += " \u2502";
    line += roles.reset;
    return line;
}

// A full-width horizontal line, used for the bottom edge and, with tee pieces as its ends, for the
// rules inside the box. The ends take one cell each, so the rule is two cells shorter than the
// box.
std::string af_border(const WindowRoles& roles, std::string_view left, std::string_view right, uint64_t width)
{
    std::string line(roles.dim);
    line += left;
    af_rule(line, width > 2 ? width - 2 : 0);
    line += right;
    line += roles.reset;
    return line;
}

// The box's top line with its title: what is being added, or which account's address or
// AccessKey pair is being changed.
std::string af_title_border(const AccountForm& form, const WindowRoles& roles, uint64_t width)
{
    std::string title;
    // An edited account comes before anything else. The provider is named only once the fields are
    // shown; while the list is open the selection can still move, so the title stays general.
    if (form.edited_account)
        title = state::translate_filled(form.access_key_mode ? "AccessKey of {}" : "API address of {}",
                                        {*form.edited_account});
    else if (const app::ProviderChoice* provider = app::account_form_provider(form); form.fields_stage && provider)
        title = state::translate_filled("A new account \u2014 {}", {provider->name});
    else
        title = std::string(af_ui("A new account"));
    std::string line(roles.dim);
    line += "\u256D";
    uint64_t left = width > 2 ? width - 2 : 0;
    if (left > 2) {
        line += " ";
        line += roles.prompt;
        if (roles.colours_on())
            line += AF_BOLD;
        left -= 1;
        // The title is held one cell short so that the blank after it still fits. At width 40 with
        // a 13-cell title: 38 inside, 37 after the first blank, 24 after the title, 23 after the
        // second blank, all of it rule.
        left -= std::min(left, push_safe_ellipsized(line, title, left - 1));
        line += roles.reset;
        line += roles.dim;
        line += " ";
        left -= std::min<uint64_t>(left, 1);
    }
    af_rule(line, left);
    line += "\u256E";
    line += roles.reset;
    return line;
}

} // namespace

// The box is as wide as its widest list entry but at least 72 cells, cut to the screen less 4. It
// measures all providers, so searching doesn't resize it.
uint64_t account_form_width(const std::vector<app::ProviderChoice>& providers, uint64_t screen_width)
{
    uint64_t widest = 0;
    for (const app::ProviderChoice& choice : providers) {
        uint64_t entry = af_cells(choice.name) + 6;
        if (!choice.description.empty())
            entry += af_cells(choice.description) + 2;
        widest = std::max(widest, entry);
    }
    const uint64_t wide = std::max<uint64_t>(72, widest);
    const uint64_t less4 = screen_width > 4 ? screen_width - 4 : 0;
    // A floor of 40 for small screens, itself limited to the screen less 2 below. With entries
    // under 72 cells, a 100-cell screen gives 72, a 60-cell one 56 and a 30-cell one 28.
    const uint64_t m = less4 < 40 ? 40 : std::min(less4, wide);
    return std::min(screen_width > 2 ? screen_width - 2 : 0, m);
}

// The height the form would like, before the screen's rows limit it; account_form_layout does the
// limiting. `width` is that of the whole box, since it decides how the hint wraps.
uint64_t account_form_height(const AccountForm& form, uint64_t width)
{
    if (!form.fields_stage) {
        const size_t matches = app::provider_list_match_count(form);
        // Four lines are the borders, the search line and its rule, so at most 12 providers show
        // at once. With no match, a fifth line holds the message saying so.
        return matches == 0 ? 5 : std::min<uint64_t>(matches + 4, 16);
    }
    // The button is counted as a field. Five fields and two hint lines give 5 + 2 + 2 + 1 + 1 =
    // 11.
    const uint64_t fields = app::account_form_fields(form).size();
    const uint64_t hint = af_hint_counted(af_hint_lines(form, width > 4 ? width - 4 : 0));
    // Borders, hint lines, the rule after them and the rule before the button.
    return fields + 2 + hint + (hint > 0 ? 1 : 0) + (fields > 1 ? 1 : 0);
}

// Decides which parts of the form are kept when rows are short. Drawing and the mapping from lines
// to fields both take their positions from here, so a change to the arrangement has to be carried
// through both.
AccountFormLayout account_form_layout(const AccountForm& form, uint64_t width, uint64_t rows)
{
    AccountFormLayout layout;
    layout.height = std::min(account_form_height(form, width), rows);
    // Beyond the height, the provider list uses nothing of the layout. The width test also keeps
    // `width - 4` below from wrapping around.
    if (!form.fields_stage || width < 8)
        return layout;
    const uint64_t f = app::account_form_fields(form).size();
    layout.fields = f;
    // Rows left once the borders and fields have theirs. The fields come first; the hint and the
    // rules share the rest.
    const uint64_t rest = layout.height > f + 2 ? layout.height - (f + 2) : 0;
    const std::vector<std::string> hint = af_hint_lines(form, width - 4);
    if (hint.empty()) {
        layout.rule_before = f > 1 && rest > 0;
    } else if (rest >= 3) {
        // Two rows go to the rules and the hint gets what remains. With five fields and a
        // three-line hint, 12 rows leave 5, enough for the whole hint; 10 rows leave 3, so one
        // hint line is kept.
        layout.hint_lines = std::min<uint64_t>(rest - 2, af_hint_counted(hint));
        layout.rule_after = true;
        layout.rule_before = f > 1;
    } else if (rest == 2) {
        // With two rows left the rule under the hint goes first, and with one row the rule above
        // the button goes too; one hint line stays in both cases.
        layout.hint_lines = 1;
        layout.rule_before = f > 1;
    } else if (rest == 1) {
        layout.hint_lines = 1;
    }
    return layout;
}

// The field drawn on a given line of the box, counted from 0 at the top border. Borders, hint
// lines, rules and the whole provider list give none. `width` and `rows` must be the ones the box
// was drawn with.
std::optional<AccountFormField> account_form_line_field(const AccountForm& form, uint64_t width, uint64_t rows,
                                                        uint64_t line)
{
    const AccountFormLayout layout = account_form_layout(form, width, rows);
    if (!form.fields_stage || layout.fields == 0 || line == 0 || line + 1 >= layout.height)
        return std::nullopt;
    const std::vector<F> fields = app::account_form_fields(form);
    uint64_t at = 1 + layout.hint_lines + (layout.rule_after ? 1 : 0);
    if (line < at)
        return std::nullopt;
    if (line - at + 1 < layout.fields)
        return fields[line - at];
    at += layout.fields - 1 + (layout.rule_before ? 1 : 0);
    return line == at ? std::optional<AccountFormField>(F::Button) : std::nullopt;
}

// Draws the whole box, one string per line, or nothing when it is under 8 cells wide or has fewer
// than 3 rows. `cursor` may be null; otherwise it receives the line index and column within the
// box, and is not written while a chooser or the button has focus.
std::vector<std::string> account_form_box_lines(const AccountForm& form, const WindowRoles& roles, uint64_t width,
                                                uint64_t rows, std::optional<std::pair<size_t, uint64_t>>* cursor)
{
    std::vector<std::string> lines;
    if (width < 8 || rows < 3)
        return lines;
    const uint64_t inner = width - 4;
    const AccountFormLayout layout = account_form_layout(form, width, rows);
    const uint64_t height = layout.height;
    lines.push_back(af_title_border(form, roles, width));
    if (!form.fields_stage) {
        // The cursor stands after the search text.
        if (cursor)
            *cursor = std::pair<size_t, uint64_t>(1, 2 + 2 + af_cells(safe_text(form.search)));
        // At least one list row is asked for even when the height has no room for it; the cut
        // before the bottom border takes the extra line off again.
        for (std::string& inside : af_provider_stage_lines(form, roles, inner, height > 4 ? height - 4 : 1))
            lines.push_back(af_framed(roles, std::move(inside)));
    } else {
        const std::vector<F> fields = app::account_form_fields(form);
        const uint64_t f = fields.size();
        const std::vector<std::string> hint = af_hint_lines(form, inner);
        for (uint64_t i = 0; i < layout.hint_lines && i < hint.size(); ++i) {
            // The last hint line shown carries the rest of the hint, cut short.
            std::string text = hint[i];
            if (i + 1 == layout.hint_lines)
                for (size_t more = i + 1; more < hint.size(); ++more)
                    text += " " + hint[more];
            AfInside out{{}, inner, roles};
            out.safe(roles.dim, text);
            out.fill();
            lines.push_back(af_framed(roles, std::move(out.line)));
        }
        if (layout.rule_after)
            lines.push_back(af_border(roles, "\u251C", "\u2524", width));
        for (uint64_t i = 0; i + 1 < f; ++i) {
            if (cursor && fields[i] == form.focus)
                if (const std::optional<uint64_t> column = af_field_cursor(form, fields[i], inner))
                    *cursor = std::pair<size_t, uint64_t>(lines.size(), 2 + *column);
            lines.push_back(af_framed(roles, af_field_line(form, fields[i], roles, inner)));
        }
        if (layout.rule_before)
            lines.push_back(af_border(roles, "\u251C", "\u2524", width));
        lines.push_back(af_framed(roles, af_field_line(form, F::Button, roles, inner)));
    }
    // Keeps one row for the bottom border: when the rows cannot hold everything, lines are dropped
    // from the end so that the box still closes.
    if (lines.size() + 1 > height)
        lines.resize(height > 0 ? height - 1 : 0);
    lines.push_back(af_border(roles, "\u2570", "\u256F", width));
    // The cut may have removed the cursor's line. An index on the bottom border or past it is
    // cleared, so the cursor never stands outside the content.
    if (cursor && *cursor && (*cursor)->first + 1 >= lines.size())
        cursor->reset();
    return lines;
}

} // namespace quarnel::screen
