// screen/settings_card_help.cpp: the help and the theme preview of rows without card lines.
#include "screen/settings_card_help.h"
#include "screen/settings_card_cell.h"

#include <cmath>
#include <optional>
#include <span>

#include "agent/permissions/checker_domain.h"
#include "app/command_table.h"
#include "app/models/settings_prefs.h"
#include "render/pipe_table.h"
#include "render/theme/theme.h"
#include "state/lang/lang.h"
#include "text/number_format.h"

namespace quarnel::screen {

namespace {

using Kind = app::SettingsRowKind;

// Lines the theme preview takes before the help: eight of the preview, the contrast, a blank.
constexpr size_t PREVIEW_LINES = 10;
// The narrowest column the preview is drawn in.
constexpr uint64_t PREVIEW_FROM = 34;

// Ties a role to its help through the bit that app::role_row_bit returns for the role's row, so
// the order of the table does not matter.
struct RoleHelp {
    uint16_t bit;
    std::string_view help;
};
// The bits are compared for equality, one role to a row, and not as a mask. A role whose bit is
// not listed gets no help. The English text is also what the translation is looked up by, so a
// changed wording needs its translation changed with it.
constexpr RoleHelp ROLE_HELP[] = {
    {1, "every run starts with this model; it stands in the ring too"},
    {2, "Ctrl+\u2190/\u2192 in the chat walks the ring in this order; Enter uses a member, \u2192 changes it"},
    {4, "the advisor answers /ask; its effort is its own"},
    {16, "the checker judges the tool calls in the auto mode"},
    {32, "the suggester writes the grey tail of your line"},
    {64, "summarizes the context; without an assignment, uses the current session model"},
    {128, "the council answers /council; empty, the ring sits; Ctrl+N on a model puts it in or out"},
    {256, "the judge weighs goals in /goal and ultra"},
};

// Indexed by the row's `sub`, so the order is fixed: 0 asks for every call, 1 leaves the judging
// to the checker, 2 runs without asking.
constexpr std::string_view PERMISSION_MODE_HELP[] = {
    "Every tool call asks you first. Enter chooses this mode; yolo is turned on by Ctrl+Y for the session, or in "
    "words: /permissions yolo",
    "A checker model judges every tool call, and you are asked only when it doubts. Enter chooses this mode.",
    "Every tool call runs without asking; hard bans, deny rules and the web guard still hold. Enter chooses this "
    "mode.",
};

constexpr std::string_view ASK_USAGE_HELP =
    "Enter asks every account's provider what is left on it, all at once and in the background. Each answer stands "
    "on its account's row, with its age; nothing is asked when the window opens.";
constexpr std::string_view SIGN_IN_SIGNED_OUT_HELP =
    "Enter signs every account that reads \u00ABsigned out\u00BB in again, one after another, in the terminal "
    "handed over: a failure does not stop the rest, Ctrl+C stops the queue and keeps what was done. The session "
    "stays on its own account.";
constexpr std::string_view IMPORT_HELP =
    "Enter takes the other side's API keys, model catalogs and model roles \u2014 only what this side lacks; "
    "nothing here is replaced. OAuth sign-ins are not copied: their tokens rotate, so sign in here. The shell has "
    "it too: quarnel auth import --dry-run.";
constexpr std::string_view NOTHING_FOUND_HELP = "Nothing of that name. Esc clears the search.";
constexpr std::string_view TYPED_MODEL_HELP =
    "The search taken as a model's name: Enter switches this account to it, and it stays in the account's list "
    "marked \u00ABadded\u00BB. the provider decides whether the account may use it \u2014 a refusal comes with the "
    "first turn. Ctrl+X on the row removes it.";
// Shown for the theme row with a `sub` of 0; the other theme rows share the text below.
constexpr std::string_view THEME_AUTO_HELP =
    "Dark or light, as the terminal's background is: it is asked at the start. The screen wears the theme under the "
    "cursor; Enter chooses it, \u00ABsave\u00BB writes it.";
constexpr std::string_view THEME_HELP =
    "The screen wears the theme under the cursor, the conversation too; the card above shows it on a reply, with the "
    "least contrast of its text and of its dim matter. The strip on its row: heading, prompt, keyword, literal, "
    "added, removed, error, warning. Enter chooses it, \u00ABsave\u00BB writes it into settings.toml; /theme NAME "
    "chooses and writes at once.";
constexpr std::string_view MEMBER_ACCOUNT_HELP =
    "Enter puts the account into the source or takes it out \u2014 only the source's provider's accounts are "
    "offered, as they serve the same models; a source keeps one at least. The first change of a provider's source "
    "makes its list: an account signed in later is put in here by hand. Ctrl+L signs it in again, Ctrl+B asks what "
    "is left, F2 renames, Ctrl+X forgets it. \u2192 opens the card: every window, and the account's place in the "
    "order the policy walks. Written to pools.toml at once.";

// A span of the preview: how it is drawn, the theme role it wears and its text.
enum class SpanKind : uint8_t { Plain, Translated, Bold, Underlined };
// Holds the role and not a colour, so the same constant spans serve every theme: the colour is
// looked up when the line is drawn.
struct PreviewSpan {
    SpanKind kind;
    render::ThemeRole role;
    std::string_view text;
};
using R = render::ThemeRole;
using S = SpanKind;
// Each preview line is an array of its own because the lines differ in their number of spans.
// THEME_PREVIEW just points at them, so they need the static storage they have here.
constexpr PreviewSpan PREVIEW_0[] = {{S::Bold, R::Heading, "Heading"}};
constexpr PreviewSpan PREVIEW_1[] = {{S::Plain, R::Keyword, "fn"}, {S::Plain, R::Text, " main() {"}};
// The indent is part of the keyword's span. Code is Plain and is shown as written in any language,
// while the comment at the end is translated.
constexpr PreviewSpan PREVIEW_2[] = {{S::Plain, R::Keyword, "    let"},
                                     {S::Plain, R::Text, " n = "},
                                     {S::Plain, R::Literal, "42"},
                                     {S::Plain, R::Text, "; "},
                                     {S::Translated, R::Comment, "// the answer"}};
constexpr PreviewSpan PREVIEW_3[] = {{S::Plain, R::Text, "}"}};
constexpr PreviewSpan PREVIEW_4[] = {{S::Plain, R::Added, "+ let ok = true;"}};
constexpr PreviewSpan PREVIEW_5[] = {{S::Plain, R::Removed, "\u2212 let ok = false;"}};
constexpr PreviewSpan PREVIEW_6[] = {{S::Translated, R::Error, "error: the file is missing"}};
constexpr PreviewSpan PREVIEW_7[] = {{S::Underlined, R::Text, "the docs"}, {S::Plain, R::Dim, " "},
                                     {S::Plain, R::Dim, app::RELEASE_SITE_HOST}};
constexpr std::span<const PreviewSpan> THEME_PREVIEW[] = {PREVIEW_0, PREVIEW_1, PREVIEW_2, PREVIEW_3,
                                                          PREVIEW_4, PREVIEW_5, PREVIEW_6, PREVIEW_7};
// Eight preview lines plus the contrast and the blank make 10. Adding or removing a preview line
// stops the build until PREVIEW_LINES is changed with it.
static_assert(std::size(THEME_PREVIEW) + 2 == PREVIEW_LINES);

// The screen wears the theme under the cursor, so the preview draws in the app's own theme.
std::string preview_line(const app::AppState& state, const WindowRoles& roles, std::span<const PreviewSpan> spans,
                         uint64_t width)
{
    CardCell cell{{}, roles, width};
    for (const PreviewSpan& span : spans) {
        std::string style;
        // With colours off the style stays empty, so bold and underline are dropped together with
        // the colour.
        if (roles.colours_on()) {
            style = state.theme.role(span.role);
            if (span.kind == S::Bold)
                style += "\x1b[1m";
            else if (span.kind == S::Underlined)
                style += "\x1b[4m";
        }
        // Bold and Underlined spans are translated too, not just those marked Translated; Plain is
        // the one kind taken literally.
        cell.text(style, span.kind == S::Plain ? span.text : state::translate_ui_text(span.text));
    }
    return cell.done();
}

// A ratio with one decimal ("4.5").
void push_ratio(double ratio, std::string& out)
{
    // Rounding to tenths comes before the split, so a carry reaches the whole part: 4.96 becomes
    // 50 tenths and reads "5.0". The ratio must be finite and not negative, as it goes into an
    // unsigned number; contrast_text checks that it is finite.
    const uint64_t tenths = uint64_t(std::llround(ratio * 10));
    text::push_decimal(tenths / 10, out);
    out += '.';
    text::push_decimal(tenths % 10, out);
}

// "contrast  text 7.1 · dim 4.6" of the theme row; empty when its figures are not known.
std::string contrast_text(const app::AppState& state, uint64_t theme)
{
    // "auto" shows the figures of the palette the terminal's background resolves it to.
    if (theme == 0) {
        // The name is set on a copy, so asking what "auto" stands for leaves the configured theme
        // alone. Row 0 is "auto" itself, which puts each palette one row after its index: palette
        // 3 has its figures at 4.
        render::ThemeConfig config = state.theme_config;
        config.name = "auto";
        theme = uint64_t(render::theme_palette_resolve(config).index()) + 1;
    }
    const std::vector<std::pair<double, double>>& contrasts = state.accounts_window.theme_picker.contrasts;
    // Also covers a picker whose figures have not been filled in, where the list is empty.
    if (theme >= contrasts.size())
        return {};
    const auto [text_ratio, dim_ratio] = contrasts[theme];
    if (!std::isfinite(text_ratio) || !std::isfinite(dim_ratio))
        return {};
    // One entry for the whole line: the single words alone would be too loose a key.
    std::string text_figure;
    std::string dim_figure;
    push_ratio(text_ratio, text_figure);
    push_ratio(dim_ratio, dim_figure);
    // The figures fill the placeholders in the order given, the text's first and the dim one
    // second.
    return state::translate_filled("contrast  text {} \u00B7 dim {}", {text_figure, dim_figure});
}

} // namespace

// Picks the help by the row's kind, then by its `sub` or role bit where one kind has several
// texts. An empty result means the row has no help, and settings_card_help_lines then draws
// nothing at all.
std::string_view settings_row_help(const app::SettingsRow& row)
{
    switch (row.kind) {
    case Kind::AskUsage: return state::translate_ui_text(ASK_USAGE_HELP);
    case Kind::SignInSignedOut: return state::translate_ui_text(SIGN_IN_SIGNED_OUT_HELP);
    case Kind::Import: return state::translate_ui_text(IMPORT_HELP);
    case Kind::NothingFound: return state::translate_ui_text(NOTHING_FOUND_HELP);
    case Kind::TypedModel: return state::translate_ui_text(TYPED_MODEL_HELP);
    case Kind::Role:
        for (const RoleHelp& entry : ROLE_HELP)
            if (entry.bit == app::role_row_bit(row))
                return state::translate_ui_text(entry.help);
        return {};
    case Kind::PermissionMode:
        // `sub` is checked against the table's size, so a row beyond the known modes has no help
        // instead of reading past the end.
        return row.sub < std::size(PERMISSION_MODE_HELP) ? state::translate_ui_text(PERMISSION_MODE_HELP[row.sub])
                                                         : std::string_view();
    case Kind::Theme: return state::translate_ui_text(row.sub == 0 ? THEME_AUTO_HELP : THEME_HELP);
    // The appearance row has no text of its own and borrows the sidebar preference's help.
    case Kind::Appearance: return app::preference_help(app::PREFERENCE_SIDEBAR);
    case Kind::CheckerDomain:
        // Domain 0 of the checker's table is its catch-all; the rows count from the one after it.
        return row.sub < app::CHECKER_DOMAIN_ROWS ? state::translate_ui_text(agent::CHECKER_DOMAINS[row.sub + 1].description)
                                                  : std::string_view();
    case Kind::CompositeMemberAccount: return state::translate_ui_text(MEMBER_ACCOUNT_HELP);
    // The kinds without help are spelled out and there is no default, so a compiler that warns
    // about unhandled enum values can point at a newly added kind. The return after the switch
    // covers a value outside the enum.
    case Kind::Composite:
    case Kind::Account:
    case Kind::Model:
    case Kind::Books:
    case Kind::Skills:
    case Kind::NotBuilt:
    case Kind::Preference:
    case Kind::AccountEntry:
    case Kind::ProviderHeading:
    case Kind::ListEnd:
    case Kind::AddAccount:
    case Kind::CompositeEntry:
    case Kind::CompositeSource:
    case Kind::NewComposite:
    case Kind::CompositeOffer:
    case Kind::NoComposites:
    case Kind::ThemeGroup:
    case Kind::ModelGroup: return {};
    }
    return {};
}

std::vector<std::string> settings_card_help_lines(const app::AppState& state, const WindowRoles& roles,
                                                  uint64_t width)
{
    std::vector<std::string> out;
    const std::optional<app::SettingsRow> selected = app::settings_selected_row(state);
    if (!selected)
        return out;
    const app::SettingsRow row = *selected;
    const std::string_view help = settings_row_help(row);
    // This comes before the preview, so a theme row gets its preview only along with a help text.
    if (help.empty())
        return out;
    // A column under 34 cells leaves out the preview, the contrast and the blank together and
    // starts with the help. From 34 on, the help starts on the eleventh line.
    if (row.kind == Kind::Theme && width >= PREVIEW_FROM) {
        for (std::span<const PreviewSpan> spans : THEME_PREVIEW)
            out.push_back(preview_line(state, roles, spans, width));
        CardCell contrast{{}, roles, width};
        // When the figures are not known the text is empty, yet the line is still pushed, padded
        // with blanks. The block therefore keeps its 10 lines and the help does not jump as the
        // cursor moves between themes.
        contrast.text(roles.dim, contrast_text(state, row.sub));
        out.push_back(contrast.done());
        out.push_back(CardCell{{}, roles, width}.done());
    }
    // The wrapped pieces carry no style of their own here; each goes through a cell that dims it
    // and pads it to the width. All of them are kept, so the result can be longer than the column.
    for (const std::string& piece : render::table_wrap_cell(help, width, width, roles.reset)) {
        CardCell line{{}, roles, width};
        line.text(roles.dim, piece);
        out.push_back(line.done());
    }
    return out;
}

} // namespace quarnel::screen
