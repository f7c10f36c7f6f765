// The settings window's hint row: which keys do what for each section, row kind, focus, input,
// search and screen width; the keys page's lines; the Russian twins of the hints.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/account_form.h"
#include "app/models/models_state.h"
#include "app/models/settings_keys_page.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_window.h"
#include "screen/settings_window.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace settings_hint_cases {

using namespace test_util;

// Checks the hint row of the settings window and its keys page, as bare text from
// settings_hint_text and as a row of the drawn window. sh_open gives a window opened on one
// section; a case then changes the one thing it is about, such as focus, search, a typed value or
// an account form, and the hint is read from that state. Other tests move the selection through
// the rows, because the hint follows the selected row's kind. The UI language is global, so the
// tests that switch it set it back to English at their end.
app::AppState sh_open(uint8_t section)
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    // The session's mode sits in a shared cell, which is put in place before the window opens so
    // that the opened section finds it there.
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto));
    app::settings_window_open(state, section);
    return state;
}

// Only the name is filled in, as it is what tells the form cases apart: "custom" saves, while
// other names sign in.
app::ProviderChoice sh_provider(std::string name)
{
    app::ProviderChoice choice;
    choice.name = std::move(name);
    return choice;
}

// set runs on a window already opened on section and changes only what the case is about. what
// names the case in a failure, and width is the screen's width in cells, on which the shorter and
// longer wordings depend.
struct HintCase {
    std::string_view what;
    uint8_t section;
    uint64_t width;
    std::function<void(app::AppState&)> set;
    std::string_view hint;
};

TEST(SettingsHint, EachStateShowsItsHint)
{
    const auto none = [](app::AppState&) {};
    const auto sections = [](app::AppState& s) { s.accounts_window.sections_focus = true; };
    // This is the window's own search. The Models section keeps its search in models->filter
    // instead, so its case sets that one.
    const auto search = [](app::AppState& s) { s.accounts_window.search = "bell"; };
    // Builds a form for an account not yet there. The provider asked for is the second of two and
    // is selected by index 1, so the hint has to follow the selected provider; taking the first
    // would give that of "openai". fields moves the form from the choice of a provider to its
    // fields, and access_key switches it to the AccessKey way of signing in.
    const auto new_form = [](std::string provider, bool fields, bool access_key) {
        // Captured by value because the function is kept in a HintCase and called long after
        // new_form has returned; references to its parameters would dangle.
        return [=](app::AppState& s) {
            app::AccountForm form = app::account_form_new({sh_provider("openai"), sh_provider(provider)});
            form.selected = 1;
            form.fields_stage = fields;
            form.access_key_mode = access_key;
            s.accounts_window.account_form = form;
        };
    };
    // Builds a form for an account that exists. edited_account marks it as such, so Esc cancels
    // here, where in a new form it goes back to the list. The address decides between the hints:
    // "custom" and "custom/box" save, while "customer" signs in although it begins with the same
    // letters. So the provider's part must be compared whole, not as a bare prefix. With
    // access_key even "custom/box" signs in.
    const auto edit_form = [](std::string address, bool access_key) {
        return [=](app::AppState& s) {
            app::AccountForm form = app::account_form_new({sh_provider("custom")});
            form.edited_account = address;
            form.fields_stage = true;
            form.access_key_mode = access_key;
            s.accounts_window.account_form = form;
        };
    };
    // Several cases stand in pairs around a limit. The sections list has its short hint at 59 and
    // the long one at 60, and a page at 59 falls back to a short one too. The session's hint gains
    // the live and next start signs at 76 and gives up "type to search" for them; 120 adds nothing
    // more. A search replaces the longer hint with one whose Esc clears. The role picker, the keys
    // page and a value being typed each bring their own hint, whatever the section.
    const std::vector<HintCase> cases = {
        {"sections, narrow", app::SETTINGS_ROLES, 59, sections, "\u2191\u2193 \u00B7 Enter open \u00B7 Esc close"},
        {"sections, wide", app::SETTINGS_ROLES, 60, sections,
         "\u2191\u2193 section \u00B7 Enter or \u2192 open \u00B7 Esc close"},
        {"session, under 76", app::SETTINGS_SESSION, 75, none,
         "\u2191\u2193 move \u00B7 type to search \u00B7 Enter change \u00B7 \u2190 sections \u00B7 Esc close"},
        {"session, 76", app::SETTINGS_SESSION, 76, none,
         "\u2191\u2193 move \u00B7 Enter change \u00B7 \u2190 sections \u00B7 Esc close \u00B7 \u21BB live \u00B7 "
         "\u23FB next start"},
        {"agents, searching", app::SETTINGS_AGENTS, 120, search, "\u2191\u2193 move \u00B7 Enter change \u00B7 Esc clears"},
        {"goal, 120", app::SETTINGS_GOAL, 120, none,
         "\u2191\u2193 move \u00B7 Enter change \u00B7 \u2190 sections \u00B7 Esc close \u00B7 \u21BB live \u00B7 "
         "\u23FB next start"},
        {"models", app::SETTINGS_MODELS, 100, none,
         "\u2191\u2193 move \u00B7 type to search \u00B7 Enter use \u00B7 \u2192 accounts \u00B7 \u2190 sections \u00B7 F1 keys"},
        {"models, searching", app::SETTINGS_MODELS, 100, [](app::AppState& s) { s.models->filter = "gpt"; },
         "\u2191\u2193 move \u00B7 Enter use \u00B7 \u2192 card \u00B7 Esc clears"},
        {"roles", app::SETTINGS_ROLES, 100, none,
         "\u2191\u2193 move \u00B7 Enter use or change \u00B7 \u2192 card \u00B7 \u2190 sections \u00B7 F1 keys \u00B7 Esc close"},
        {"permissions", app::SETTINGS_PERMISSIONS, 100, none,
         "\u2191\u2193 move \u00B7 Enter choose \u00B7 \u2190 sections \u00B7 Esc close"},
        {"appearance", app::SETTINGS_APPEARANCE, 100, none,
         "\u2191\u2193 try on \u00B7 Enter choose \u00B7 \u2190 sections \u00B7 Esc close"},
        {"appearance, searching", app::SETTINGS_APPEARANCE, 100, search,
         "\u2191\u2193 move \u00B7 Enter change \u00B7 Esc clears"},
        {"books", app::SETTINGS_BOOKS, 100, none,
         "Enter \u2014 the books' window: s \u2014 the shelf, Space \u2014 a book on or off \u00B7 \u2190 sections \u00B7 "
         "Esc close"},
        {"skills", app::SETTINGS_SKILLS, 100, none, "Enter \u2014 skills catalog and cards \u00B7 \u2190 sections \u00B7 Esc close"},
        {"accounts, none selected", app::SETTINGS_ACCOUNTS, 100, none,
         "\u2191\u2193 move \u00B7 Enter card \u00B7 \u00AB+ Add an account\u00BB adds \u00B7 \u2190 sections \u00B7 Esc close"},
        {"any page, narrow", app::SETTINGS_PERMISSIONS, 59, none, "Enter use \u00B7 \u2192 card \u00B7 \u2190 sections"},
        {"role picker", app::SETTINGS_MODELS, 100, [](app::AppState& s) { s.accounts_window.role_picker = 16; },
         "Enter gives the role \u00B7 type to filter \u00B7 Esc back"},
        {"keys page", app::SETTINGS_ROLES, 100, [](app::AppState& s) { s.accounts_window.keys_page = true; },
         "\u2191\u2193 scroll \u00B7 Esc back"},
        {"composite name typed", app::SETTINGS_COMPOSITES, 100,
         [](app::AppState& s) { s.accounts_window.composite_input = app::COMPOSITE_INPUT_NEW; },
         "type the value \u00B7 Enter takes it \u00B7 Esc back"},
        {"account label typed", app::SETTINGS_ACCOUNTS, 100,
         [](app::AppState& s) { s.accounts_window.account_name_input = true; },
         "type the value \u00B7 Enter takes it \u00B7 Esc back"},
        {"a preference typed in the card", app::SETTINGS_SESSION, 100,
         [](app::AppState& s) {
             // Both are set to show which comes first: the typed value decides the hint, not the
             // focused card.
             s.accounts_window.card_focus = true;
             // 0 is the first preference's index and counts as being typed, so the check for it
             // must not take 0 for "none".
             s.accounts_window.pref_editing = 0;
         },
         "type the value \u00B7 Enter takes it \u00B7 Esc back"},
        {"a card without lines, narrow", app::SETTINGS_BOOKS, 59,
         [](app::AppState& s) { s.accounts_window.card_focus = true; }, "\u2191\u2193 \u00B7 Enter press \u00B7 Esc back"},
        {"a card without choosers", app::SETTINGS_BOOKS, 100,
         [](app::AppState& s) { s.accounts_window.card_focus = true; },
         "\u2191\u2193 move \u00B7 Enter press \u00B7 the keys at the right \u00B7 Esc back"},
        {"new custom account, provider stage", app::SETTINGS_ACCOUNTS, 100, new_form("custom", false, false),
         "type to search \u00B7 \u2191\u2193 move \u00B7 Enter choose \u00B7 Esc close"},
        {"new custom account, fields", app::SETTINGS_ACCOUNTS, 100, new_form("custom", true, false),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc back to the list"},
        {"new custom account, AccessKey", app::SETTINGS_ACCOUNTS, 100, new_form("custom", true, true),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc back to the list"},
        {"new customer account, fields", app::SETTINGS_ACCOUNTS, 100, new_form("customer", true, false),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc back to the list"},
        {"edited custom/alias", app::SETTINGS_ACCOUNTS, 100, edit_form("custom/box", false),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc cancel"},
        {"edited custom", app::SETTINGS_ACCOUNTS, 100, edit_form("custom", false),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter save \u00B7 Esc cancel"},
        {"edited customer", app::SETTINGS_ACCOUNTS, 100, edit_form("customer", false),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc cancel"},
        {"edited custom/alias, AccessKey", app::SETTINGS_ACCOUNTS, 100, edit_form("custom/box", true),
         "\u2191\u2193 field \u00B7 \u2190/\u2192 choose \u00B7 Enter sign in \u00B7 Esc cancel"},
    };
    // Each case gets a new state, so a focus or a form from one cannot leak into the next. The
    // hints are compared in English, which is why the Russian pass is a loop of its own.
    for (const HintCase& c : cases) {
        app::AppState state = sh_open(c.section);
        c.set(state);
        EXPECT_EQ(settings_hint_text(state, c.width), c.hint) << c.what;
    }
    // Each goes through the message tables, but for the saving form hints that carry their own twins.
    state::set_ui_language(state::UiLanguage::Russian);
    // A text without a twin comes back unchanged, so a result that differs from the English proves
    // that there is an entry. This asks the table about the expected text; the drawn Russian row
    // is looked at in TheHintsHaveRussianTwins.
    for (const HintCase& c : cases) {
        // Leaves out three cases: the new custom account at its fields, and the edited "custom"
        // and "custom/box" without AccessKey.
        if (c.hint.find("Enter save") == std::string_view::npos) {
            EXPECT_NE(state::translate_ui_text(c.hint), c.hint) << c.what;
        }
    }
    // The language holds for the whole process, so tests that run later would otherwise get
    // Russian text.
    state::set_ui_language(state::UiLanguage::English);
}

// An account that needs a new sign-in says Enter signs it in; a ready one says Enter opens its card.
TEST(SettingsHint, TheAccountsHintFollowsTheSelectedAccountsSignIn)
{
    // All four pairs of the two flags are tried. Only signed_out may change the hint; subscription
    // is varied to show that it does not matter.
    for (const bool signed_out : {false, true})
        for (const bool subscription : {false, true}) {
            app::AppState state;
            accounts::CredentialSource source;
            source.address = "openai/work";
            source.label = "auth.json";
            source.signed_out = signed_out;
            source.subscription = subscription;
            // Must be there before the window opens and the rows are asked for, as the account's
            // row comes from it.
            state.models->credential_rows.push_back(source);
            app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
            const std::vector<app::SettingsRow> rows = app::settings_rows(state);
            // Looks the row up by its kind, since the section has other rows besides the accounts.
            // With one credential there is one account to find.
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].kind == app::SettingsRowKind::AccountEntry)
                    state.accounts_window.selected = i;
            EXPECT_EQ(settings_hint_text(state, 100),
                      signed_out ? "\u2191\u2193 move \u00B7 Enter sign in \u00B7 \u2192 card \u00B7 \u2190 sections \u00B7 Esc close"
                                 : "\u2191\u2193 move \u00B7 Enter card \u00B7 \u00AB+ Add an account\u00BB adds \u00B7 \u2190 "
                                   "sections \u00B7 Esc close")
                << signed_out << subscription;
        }
}

// On the Composites grid the hint follows the kind of the selected row.
TEST(SettingsHint, TheCompositesHintFollowsTheSelectedRowsKind)
{
    app::AppState state;
    accounts::CompositeAccount duo;
    duo.name = "duo";
    // Two sources of different providers, one with a set effort and one without, so that the grid
    // has source rows of more than one make.
    duo.sources = {{"glm-5", "zai", {}, "high", false}, {"kimi-k2", "moonshot/work", {}, std::nullopt, true}};
    state.models->composites = {duo};
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    using K = app::SettingsRowKind;
    // Taken once, before the loop: moving the selection is expected to leave the rows as they are,
    // so the index i stays good for both the list and the window.
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    std::vector<K> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        state.accounts_window.selected = i;
        std::string_view hint;
        switch (rows[i].kind) {
        case K::CompositeEntry:
            hint = "\u2191\u2193 row \u00B7 Tab col \u00B7 Enter policy \u00B7 F2 rename \u00B7 n new \u00B7 ^X del \u00B7 \u2192 card";
            break;
        case K::CompositeSource: hint = "Tab col \u00B7 Enter in/out \u00B7 F2 model \u00B7 n new \u00B7 \u2192 card"; break;
        case K::CompositeMemberAccount:
            hint = "Tab col \u00B7 Enter in/out \u00B7 ^L in \u00B7 ^B ask \u00B7 F2 name \u00B7 ^X forget \u00B7 \u2192 card";
            break;
        case K::CompositeOffer:
            // An offer row has two hints. With the COMPOSITE_OFFER_ANOTHER bit in its sub it adds
            // one more source of the provider; without the bit it reads like a source row.
            hint = (rows[i].sub & app::COMPOSITE_OFFER_ANOTHER) != 0
                       ? "Enter adds one more source of this provider"
                       : "Tab col \u00B7 Enter in/out \u00B7 F2 model \u00B7 n new \u00B7 \u2192 card";
            break;
        case K::NewComposite: hint = "Enter or n names a new composite \u00B7 Tab col"; break;
        // Rows of other kinds are passed over; the continue belongs to the for loop, not to the
        // switch.
        default: continue;
        }
        // The window may settle on another row than the one asked for. The hint would then be that
        // row's, so such an index is not compared.
        if (app::settings_selected(state) != i)
            continue;
        // Noted only for rows that are really compared. Without this list the test would pass even
        // if the grid had no such rows and the loop skipped everything.
        seen.push_back(rows[i].kind);
        EXPECT_EQ(settings_hint_text(state, 100), hint) << i;
    }
    // These four must have been met at least once. CompositeMemberAccount has its hint in the
    // switch but is not required here.
    for (const K kind : {K::CompositeEntry, K::CompositeSource, K::CompositeOffer, K::NewComposite})
        EXPECT_NE(std::find(seen.begin(), seen.end(), kind), seen.end()) << int(kind);
}

// F1's keys page lists every key of the window, in the same words in every language.
TEST(SettingsHint, TheKeysPageHoldsItsTwentyLines)
{
    // Written out in full so that a change to a key's line has to be made here too. The order
    // counts as well: the drawing below relies on places in this list.
    const std::vector<std::string_view> expected = {
        "^ is Ctrl: the card and the list print ^O for Ctrl+O",
        "type            filter the list \u00B7 Ctrl+U wipes it",
        "\u2191\u2193 PgUp PgDn    walk the list \u00B7 Home/End its ends",
        "Enter           use the model now, on its best account",
        "\u2192  \u2190            a model's accounts and card \u00B7 fold, the sections",
        "Tab Shift+Tab   next / previous column in Composites",
        "Esc             close \u00B7 a card, a form or a filter: back out of it",
        "Ctrl+O          \u25C6 start every run with the model, and use it",
        "Ctrl+R          \u21BA in or out of the ring \u00B7 Ctrl+\u2191\u2193 its place",
        "Ctrl+K          \u25C7 the advisor /ask asks (Ctrl+H in the card)",
        "Ctrl+A          \u221A the checker of the calls in auto",
        "Ctrl+E          \u00B6 the suggester of the grey tail",
        "Ctrl+B          what is left on the account \u00B7 F5 on every one",
        "Ctrl+G          the account's catalog from its provider",
        "Ctrl+L          sign the account in again (not one with a key)",
        "Ctrl+N          add an account \u00B7 Ctrl+X forget the row (asks)",
        "F8              import the keys and roles of WSL \u2194 Windows",
        "Ctrl+S          write the edits into settings.toml",
        "\u25CF the session's \u00B7 \u25C6 start \u00B7 \u21BA ring \u00B7 \u25C7 advisor \u00B7 \u221A checker",
        "\u00B6 suggester \u00B7 * edited and not yet saved",
    };
    // The table is copied into a vector of views so that both sides have one type; the views are
    // compared by their text, and a line more or less fails as well.
    EXPECT_EQ(std::vector<std::string_view>(std::begin(app::SETTINGS_KEYS_PAGE), std::end(app::SETTINGS_KEYS_PAGE)),
              expected);

    // Drawn, the page stands under the title "Keys" from its scroll, the card left out.
    for (const state::UiLanguage language : {state::UiLanguage::English, state::UiLanguage::Russian}) {
        // Set before the window is opened and drawn, so both happen in the language under test.
        state::set_ui_language(language);
        app::AppState state = sh_open(app::SETTINGS_ROLES);
        state.accounts_window.keys_page = true;
        state.accounts_window.keys_first = 5;
        render::FrameLines lines;
        settings_window_draw(state, box_plain_roles(), WindowFrame{100, 14, true}, lines);
        // A window of 14 rows draws 13 lines. This has to hold before the rows are read by fixed
        // numbers, up to 11 for the hint.
        ASSERT_EQ(lines.count, 13u);
        // Only the title and the hint change with the language. The key lines are looked for in
        // the same English words both times.
        const bool russian = language == state::UiLanguage::Russian;
        EXPECT_NE(lines.lines[0].find(russian ? "\u2500\u252C \u041A\u043B\u0430\u0432\u0438\u0448\u0438 " : "\u2500\u252C Keys "),
                  std::string::npos)
            << lines.lines[0];
        EXPECT_NE(lines.lines[1].find("\u2502 Tab Shift+Tab   next / previous column in Composites  "), std::string::npos)
            << lines.lines[1];
        EXPECT_NE(lines.lines[8].find("\u2502 Ctrl+B          what is left on the account"), std::string::npos) << lines.lines[8];
        EXPECT_NE(lines.lines[11].find(russian ? "\u2191\u2193 \u043F\u0440\u043E\u043A\u0440\u0443\u0442\u043A\u0430 \u00B7 Esc "
                                                 "\u043D\u0430\u0437\u0430\u0434"
                                               : "\u2191\u2193 scroll \u00B7 Esc back"),
                  std::string::npos)
            << lines.lines[11];
    }
    state::set_ui_language(state::UiLanguage::English);
}

// Every hint is shown in Russian under the Russian UI; the saving form hints use their own twins.
TEST(SettingsHint, TheHintsHaveRussianTwins)
{
    // Switched before any window is opened, so each state below is made and drawn under Russian.
    state::set_ui_language(state::UiLanguage::Russian);
    // shown is only a part of the drawn row, without the edges and blanks around it; the session's
    // text stops before the hint's end.
    struct RuCase {
        uint8_t section;
        uint64_t width;
        std::function<void(app::AppState&)> set;
        std::string_view shown;
    };
    const std::vector<RuCase> cases = {
        {app::SETTINGS_SESSION, 100, [](app::AppState&) {},
         "\u2191\u2193 \u0445\u043E\u0434 \u00B7 Enter \u0441\u043C\u0435\u043D\u0438\u0442\u044C \u00B7 \u2190 "
         "\u0440\u0430\u0437\u0434\u0435\u043B\u044B"},
        {app::SETTINGS_ACCOUNTS, 100,
         [](app::AppState& s) {
             // A new form at its fields: the Russian hint ends with Esc going back to the list.
             // The only provider is "custom", so Enter saves.
             app::AccountForm form = app::account_form_new({sh_provider("custom")});
             form.fields_stage = true;
             s.accounts_window.account_form = form;
         },
         "\u2191\u2193 \u043F\u043E\u043B\u0435 \u00B7 \u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter "
         "\u0441\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C \u00B7 Esc \u043A \u0441\u043F\u0438\u0441\u043A\u0443"},
        {app::SETTINGS_ACCOUNTS, 100,
         [](app::AppState& s) {
             app::AccountForm form = app::account_form_new({sh_provider("custom")});
             // The one difference from the case before: with an edited account Esc cancels, and
             // the twin has to follow that.
             form.edited_account = "custom/box";
             form.fields_stage = true;
             s.accounts_window.account_form = form;
         },
         "\u2191\u2193 \u043F\u043E\u043B\u0435 \u00B7 \u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter "
         "\u0441\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C \u00B7 Esc \u043E\u0442\u043C\u0435\u043D\u0430"},
    };
    for (const RuCase& c : cases) {
        app::AppState state = sh_open(c.section);
        c.set(state);
        render::FrameLines lines;
        // The whole window is drawn here, not just the hint text, so this also covers the step
        // that puts the translated words on the screen.
        settings_window_draw(state, box_plain_roles(), WindowFrame{uint16_t(c.width), 24, true}, lines);
        // Guards the index below: count is unsigned, and with fewer than two lines count - 2 would
        // wrap far past the end.
        ASSERT_GE(lines.count, 3u);
        // The hint is the last line but one, with a single line below it, so it is found from the
        // end whatever the window's height.
        EXPECT_NE(lines.lines[lines.count - 2].find(c.shown), std::string::npos) << lines.lines[lines.count - 2];
    }
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace settings_hint_cases
} // namespace quarnel::screen
